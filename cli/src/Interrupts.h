// Ctrl-C, SIGTERM and SIGHUP as readable file descriptors, so that no work happens in a signal
// handler and any thread's wait can include them.
#pragma once

#include <optional>

#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and every thread it starts later, and
// makes them readable on Fd(), for the rest of the process. Construct it before starting
// any thread.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A flag another thread can wait for with poll: readable once Set was called.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Set();
    // Takes a Set back, so that the descriptor can tell of the next one.
    void Clear();

private:
    int m_fd = -1;
};

enum class Woken { First, Second, Neither };

// Blocks until first or second is readable, first winning when both are; Neither once
// timeoutMilliseconds have passed (none: no limit).
Woken WaitForEither(int first, int second, std::optional<ULONGLONG> timeoutMilliseconds = std::nullopt);

}  // namespace cli
