// A thread that runs one download at a time for the thread that owns it, kept from one
// download to the next: a list fetched one file after another starts no thread per file.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Interrupts.h"

namespace cli {

class DownloadWorker {
public:
    DownloadWorker() = default;
    ~DownloadWorker();
    DownloadWorker(const DownloadWorker&) = delete;
    DownloadWorker& operator=(const DownloadWorker&) = delete;

    // The calling thread's worker.
    static DownloadWorker& OfThisThread();

    bool Ok() const { return m_finished.Ok(); }
    // Hands job over; Finished() is readable once it has returned.
    void Start(std::function<void()> job);
    int Finished() const { return m_finished.Fd(); }
    // Waits for the job handed over to return.
    void Wait();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_busy = false;
    bool m_stopping = false;
    WakeFd m_finished;
    std::thread m_thread;
};

}  // namespace cli
