// A libcurl multi handle that the transfers of several requests may share, each request
// driven by its own caller's thread. One thread at a time performs or polls; a perform runs
// the callbacks of every transfer on the handle, so the state those callbacks touch is
// guarded by the lane's mutex, and the other callers wait for their own goal or for the
// handle to come free.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "CurlApi.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::http {

class MultiLane {
public:
    enum class Use { Private, Pooled };
    // Null when libcurl cannot make the handles. A pooled lane keeps TLS sessions for the
    // next connection and multiplexes HTTP/2 streams.
    static std::shared_ptr<MultiLane> Make(Use use);
    ~MultiLane();
    MultiLane(const MultiLane&) = delete;
    MultiLane& operator=(const MultiLane&) = delete;

    CURLM* Multi() const { return m_multi; }
    // The TLS session store of a pooled lane; null for a private one.
    CURLSH* Share() const { return m_share; }
    bool Pooled() const { return m_share != nullptr; }

    // The lane's mutex, held while a request reads or changes what callbacks write. Its
    // release wakes the threads that wait for the lane, when the holder changed libcurl's
    // state without a perform.
    class Lock {
    public:
        explicit Lock(MultiLane& lane) : m_lane(lane), m_lock(lane.m_mutex) {}
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void Unlock() { m_lock.unlock(); }
        void Relock() { m_lock.lock(); }

    private:
        friend class MultiLane;
        MultiLane& m_lane;
        std::unique_lock<std::mutex> m_lock;
        bool m_changedLibcurl = false;
    };

    // Waits until no thread polls, waking the one that does; the holder of the lock may then
    // call libcurl on the lane's handles.
    void Quiet(Lock& lock);
    // Puts easy on the lane. While another thread polls, that thread adds it as its poll
    // ends, so the caller need not wait for the poll to return; should that add fail,
    // failed(owner, code) is called then, under the lock.
    using AddFailed = void (*)(void* owner, DWORD failure);
    DWORD Add(Lock& lock, CURL* easy, AddFailed failed, void* owner);
    // Takes easy off the lane where it is on it (attached) and cleans it and headers up; while
    // another thread polls, that thread does so as its poll ends. easy calls back into no
    // owner after this: until it is gone no perform runs.
    void Release(Lock& lock, CURL* easy, bool attached, curl_slist* headers);
    // Whether another thread polls now: its performs run every transfer of the lane.
    bool Polling() const { return m_polling; }
    // Waits, at most for wait, while another thread drives the lane: until a perform touched
    // the caller's transfer (see Touched), the driver left, or a Wake.
    void Follow(Lock& lock, std::condition_variable& own, std::chrono::milliseconds wait);
    // In a callback: the transfer whose follower waits on own has news.
    void Touched(std::condition_variable& own);
    // A driver whose goal was reached leaves: one follower takes the lane over.
    void Handover();
    // A request that goes: nothing is left that would wake it.
    void Forget(std::condition_variable& own);
    // Before a perform: its callbacks date what they see by this time, so that they read no
    // clock of their own.
    void Performing(std::chrono::steady_clock::time_point now) { m_performingAt = now; }
    std::chrono::steady_clock::time_point PerformingAt() const { return m_performingAt; }
    // After a perform: the followers whose transfers it touched look at their goals.
    void Performed();
    // Waits at most wait for socket activity with the lock let go; 0 or the failure. A
    // thread that waits for quiet goes first, and a thread that polls already is waited for.
    DWORD Poll(Lock& lock, std::chrono::milliseconds wait);
    // Any thread, without the lock: a poll under way returns and every waiting thread looks again.
    void Wake();

private:
    MultiLane() = default;
    // What Add and Release left to the end of a poll.
    struct Deferred {
        CURL* easy = nullptr;
        bool add = false;  // else a release
        bool attached = false;
        curl_slist* headers = nullptr;
        AddFailed failed = nullptr;
        void* owner = nullptr;
    };
    // Under the lock, while no other thread is in libcurl.
    void Run(const Deferred& entry);
    void RunDeferred();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_polling = false;
    std::vector<std::condition_variable*> m_followers;  // waiting in Follow now
    std::vector<std::condition_variable*> m_touched;    // since the latest Performed
    std::chrono::steady_clock::time_point m_performingAt;
    int m_quietWanted = 0;
    std::vector<Deferred> m_deferred;  // non-empty only while a thread polls
    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;
    std::mutex m_shareMutex;  // libcurl's own lock of the TLS session store
};

}  // namespace platform::http

}  // namespace tolvarn2
