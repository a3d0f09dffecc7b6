/*
 * Keeps one thread that runs jobs handed over by its owner. Start stores a job, Run takes it and
 * works without the lock, and Wait or the finished descriptor reports its end. The mutex guards
 * the job and both flags, and a new job should follow the end of the last.
 */
#include "DownloadWorker.h"

#include <utility>

namespace cli {

DownloadWorker& DownloadWorker::OfThisThread() {
    thread_local DownloadWorker worker;
    return worker;
}

DownloadWorker::~DownloadWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void DownloadWorker::Start(std::function<void()> job) {
    m_finished.Clear();
    {
        const std::lock_guard lock(m_mutex);
        m_job = std::move(job);
        m_busy = true;
    }
    if (!m_thread.joinable()) {
        // No notification is needed, as Run tests for a job before it sleeps.
        m_thread = std::thread([this] { Run(); });
    } else {
        m_changed.notify_one();
    }
}

void DownloadWorker::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
}

void DownloadWorker::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_job != nullptr || m_stopping; });
        // A job already stored is still run when stopping; the thread leaves once none is left.
        if (!m_job) return;
        std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        // Unlocked so that the owner can take the mutex while the job runs.
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        m_finished.Set();
        m_changed.notify_all();
    }
}

}  // namespace cli
