// The system clock on clock_gettime, and the process-wide slot a test clock goes into.
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform {
namespace {

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01 (the POSIX epoch).
constexpr ULONGLONG kSecondsFrom1601To1970 = 11644473600ULL;
constexpr ULONGLONG kFileTimeUnitsPerSecond = 10'000'000ULL;

timespec Now(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

class PosixClock final : public Clock {
public:
    // The kernel's tick, a few milliseconds coarse, at a fifth of the cost of the precise
    // clock: progress reads it at every read.
    ULONGLONG MonotonicMilliseconds() override {
        const timespec now = Now(CLOCK_MONOTONIC_COARSE);
        return static_cast<ULONGLONG>(now.tv_sec) * 1000ULL + static_cast<ULONGLONG>(now.tv_nsec) / 1'000'000ULL;
    }

    ULONGLONG UtcFileTime() override {
        const timespec now = Now(CLOCK_REALTIME);
        return (static_cast<ULONGLONG>(now.tv_sec) + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond +
               static_cast<ULONGLONG>(now.tv_nsec) / 100ULL;
    }

    bool WaitFor(Event* event, DWORD milliseconds) override {
        if (event != nullptr) return event->WaitRealTime(milliseconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
};

std::atomic<Clock*> g_installed{nullptr};

}  // namespace

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}

void SetClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

Clock& CurrentClock() {
    Clock* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : SystemClock();
}

}  // namespace platform

}  // namespace tolvarn2
