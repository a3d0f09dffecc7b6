// Interruptions and --max-time for every download of a run, watched on one thread of their
// own: each download runs on the thread that asked for it, and a list fetched one file after
// another hands no file to another thread and back.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Interrupts.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

class AbortWatch {
public:
    enum class Reason { Interrupted, TimedOut };
    // What a watched download does to stop; called on the watch's thread, or on the thread
    // that starts watching once the run was interrupted.
    using OnAbort = std::function<void(Reason)>;

    explicit AbortWatch(const InterruptWatch& interrupts);
    ~AbortWatch();
    AbortWatch(const AbortWatch&) = delete;
    AbortWatch& operator=(const AbortWatch&) = delete;

    bool Ok() const { return m_wake.Ok() && m_thread.joinable(); }

    // One download, watched from its construction to End. Its deadline is on the clock of Now().
    class Watched {
    public:
        Watched(AbortWatch& watch, OnAbort onAbort, std::optional<ULONGLONG> deadline);
        ~Watched() { End(); }
        Watched(const Watched&) = delete;
        Watched& operator=(const Watched&) = delete;

        // Whether the download was aborted already: one that starts after an interruption
        // should not run.
        bool Aborted() const;
        // Stops watching; why the download was aborted, none when it was not.
        std::optional<Reason> End();

    private:
        friend class AbortWatch;
        // Whether the watch still waits for this download's deadline.
        bool AwaitsDeadline() const { return m_deadline && !m_reason; }
        AbortWatch& m_watch;
        OnAbort m_onAbort;
        std::optional<ULONGLONG> m_deadline;
        std::optional<Reason> m_reason;
    };

private:
    void Run();
    // Milliseconds to the next deadline of a download not yet aborted; none: no deadline.
    std::optional<ULONGLONG> TimeToNextDeadline() const;
    void AbortTimedOut();
    static void Abort(Watched& watched, Reason reason);

    const InterruptWatch& m_interrupts;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::vector<Watched*> m_watched;
    bool m_interrupted = false;
    bool m_stopping = false;
    WakeFd m_wake;
    std::thread m_thread;
};

}  // namespace cli
