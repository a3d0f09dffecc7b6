// The run's watch stops a download at its own deadline, and every download on an interruption,
// those that start after it included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "AbortWatch.h"
#include "DownloadState.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using Reason = AbortWatch::Reason;

// What the watch told one download.
struct Told {
    std::atomic<int> aborts{0};
    std::atomic<bool> interrupted{false};
    AbortWatch::OnAbort OnAbort() {
        return [this](Reason reason) {
            interrupted = reason == Reason::Interrupted;
            ++aborts;
        };
    }
};

// A run's watch, with the signals it watches for blocked first, as corvan does.
class AbortWatchTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(interrupts.Ok());
        ASSERT_TRUE(watch.Ok());
    }

    InterruptWatch interrupts;
    AbortWatch watch{interrupts};
};

bool WaitForAbort(const Told& told) {
    for (auto waited = 0ms; waited < 10s; waited += 5ms) {
        if (told.aborts > 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(AbortWatchTest, ADeadlineStopsItsOwnDownloadEvenWhenTheWatchSleptTowardsALaterOne) {
    Told late;
    Told soon;
    AbortWatch::Watched lateOne(watch, late.OnAbort(), Now() + 60'000);
    // Time for the watch to go to sleep until the later deadline.
    std::this_thread::sleep_for(100ms);
    AbortWatch::Watched soonOne(watch, soon.OnAbort(), Now() + 50);
    ASSERT_TRUE(WaitForAbort(soon)) << "the sooner deadline did not wake the watch";
    EXPECT_EQ(soonOne.End(), Reason::TimedOut);
    EXPECT_EQ(soon.aborts, 1);
    EXPECT_EQ(late.aborts, 0);
    EXPECT_EQ(lateOne.End(), std::nullopt);
}

TEST_F(AbortWatchTest, AnInterruptionStopsEveryDownloadAndEachOneThatStartsAfterIt) {
    Told first;
    Told second;
    AbortWatch::Watched firstOne(watch, first.OnAbort(), std::nullopt);
    AbortWatch::Watched secondOne(watch, second.OnAbort(), Now() + 60'000);
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_TRUE(WaitForAbort(first));
    ASSERT_TRUE(WaitForAbort(second));
    EXPECT_TRUE(first.interrupted);
    EXPECT_TRUE(second.interrupted);
    EXPECT_EQ(firstOne.End(), Reason::Interrupted);

    Told later;
    AbortWatch::Watched laterOne(watch, later.OnAbort(), std::nullopt);
    EXPECT_TRUE(laterOne.Aborted());
    EXPECT_TRUE(later.interrupted);
    EXPECT_EQ(laterOne.End(), Reason::Interrupted);

    // Taken, so that the signal blocked for the rest of the process does not stay pending.
    signalfd_siginfo taken{};
    EXPECT_EQ(read(interrupts.Fd(), &taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
}

}  // namespace
}  // namespace cli
