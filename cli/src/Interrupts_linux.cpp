/*
 * Turns signals and wake-ups between threads into descriptors that one poll call can wait for.
 * InterruptWatch blocks the signals first and then opens a signalfd for them; WakeFd wraps an
 * event counter. WaitForEither takes two such descriptors and reads from neither, so a descriptor
 * stays readable until its owner drains it.
 */
#include "Interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>

#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {
namespace {

sigset_t InterruptSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A closed terminal ends the download as SIGTERM does, so the old file is kept whole.
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    const sigset_t signals = InterruptSignals();
    // On failure m_fd stays -1 and Ok() tells the caller. Unblocked signals would take their
    // default action instead of waiting in the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    m_fd = signalfd(-1, &signals, SFD_CLOEXEC);
}

// The signals stay blocked: one that arrives while the process ends must not change
// the exit status it has chosen.
InterruptWatch::~InterruptWatch() {
    if (m_fd >= 0) close(m_fd);
}

WakeFd::WakeFd() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
    if (m_fd >= 0) close(m_fd);
}

void WakeFd::Set() {
    const std::uint64_t one = 1;
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeFd::Clear() {
    std::uint64_t count = 0;
    // Reading sets the counter to zero, however many Sets came before; without one, the
    // non-blocking read fails at once and the loop ends.
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

Woken WaitForEither(int first, int second, std::optional<ULONGLONG> timeoutMilliseconds) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds.value_or(0);
    for (;;) {
        pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
        int timeout = -1;
        if (timeoutMilliseconds) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return Woken::Neither;
            // The cap keeps the wait within an int; a longer one takes several rounds, each ending
            // in ready == 0 and a new look at the deadline.
            timeout = static_cast<int>(std::min<ULONGLONG>(deadline - now, 1000 * 1000));
        }
        const int ready = poll(fds, 2, timeout);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Woken::First;
        }
        if (fds[0].revents != 0) return Woken::First;
        if (fds[1].revents != 0) return Woken::Second;
    }
}

}  // namespace cli
