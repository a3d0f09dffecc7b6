/*
 * Runs one thread that sleeps until it is woken, an interruption comes or the nearest deadline
 * passes, then calls the abort callback of each download concerned. Downloads enter the list on
 * construction and leave it through End. One mutex guards the list, the reasons and both flags,
 * and the thread releases it only while it waits.
 */
#include "AbortWatch.h"

#include <algorithm>
#include <utility>

#include "DownloadState.h"

namespace cli {

AbortWatch::AbortWatch(const InterruptWatch& interrupts) : m_interrupts(interrupts) {
    if (m_wake.Ok()) m_thread = std::thread([this] { Run(); });
}

AbortWatch::~AbortWatch() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Run sleeps on the descriptor normally but on m_stopped after an interruption, so both are
    // signalled.
    m_wake.Set();
    m_stopped.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void AbortWatch::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const std::optional<ULONGLONG> timeout = TimeToNextDeadline();
        lock.unlock();
        const Woken woken = WaitForEither(m_wake.Fd(), m_interrupts.Fd(), timeout);
        lock.lock();
        if (woken == Woken::First) {
            m_wake.Clear();
        } else if (woken == Woken::Second) {
            // The signal stays readable, so the watch ends here instead of waking again and again.
            m_interrupted = true;
            for (Watched* watched : m_watched) Abort(*watched, Reason::Interrupted);
            m_stopped.wait(lock, [this] { return m_stopping; });
            return;
        } else {
            AbortTimedOut();
        }
    }
}

std::optional<ULONGLONG> AbortWatch::TimeToNextDeadline() const {
    std::optional<ULONGLONG> next;
    for (const Watched* watched : m_watched) {
        if (watched->AwaitsDeadline()) next = std::min(next.value_or(*watched->m_deadline), *watched->m_deadline);
    }
    if (!next) return std::nullopt;
    const ULONGLONG now = Now();
    // A deadline already past gives 0, since the unsigned subtraction would wrap round to a huge
    // wait.
    return *next > now ? *next - now : 0;
}

void AbortWatch::AbortTimedOut() {
    const ULONGLONG now = Now();
    for (Watched* watched : m_watched) {
        if (watched->AwaitsDeadline() && *watched->m_deadline <= now) Abort(*watched, Reason::TimedOut);
    }
}

// Called with m_mutex held, so a callback must not call Aborted or End, which lock it again.
void AbortWatch::Abort(Watched& watched, Reason reason) {
    watched.m_reason = reason;
    watched.m_onAbort(reason);
}

AbortWatch::Watched::Watched(AbortWatch& watch, OnAbort onAbort, std::optional<ULONGLONG> deadline)
    : m_watch(watch), m_onAbort(std::move(onAbort)), m_deadline(deadline) {
    const std::lock_guard lock(m_watch.m_mutex);
    // Run has already gone through its list by now, so a late download is aborted here and never
    // listed.
    if (m_watch.m_interrupted) {
        Abort(*this, Reason::Interrupted);
        return;
    }
    m_watch.m_watched.push_back(this);
    // The watch sleeps until the deadlines it knows of; a new one may come sooner.
    if (m_deadline) m_watch.m_wake.Set();
}

bool AbortWatch::Watched::Aborted() const {
    const std::lock_guard lock(m_watch.m_mutex);
    return m_reason.has_value();
}

std::optional<AbortWatch::Reason> AbortWatch::Watched::End() {
    const std::lock_guard lock(m_watch.m_mutex);
    // Having the lock means no callback from the watch's thread is running, and none follows the
    // removal.
    std::erase(m_watch.m_watched, this);
    return m_reason;
}

}  // namespace cli
