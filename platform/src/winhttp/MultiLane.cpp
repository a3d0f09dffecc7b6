#include "MultiLane.h"

#include <algorithm>

#include "CurlCall.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

// Idle connections a pooled lane keeps; libcurl closes the oldest beyond this.
constexpr long kPooledConnections = 64;

void LockShare(CURL*, curl_lock_data, curl_lock_access, void* mutex) { static_cast<std::mutex*>(mutex)->lock(); }
void UnlockShare(CURL*, curl_lock_data, void* mutex) { static_cast<std::mutex*>(mutex)->unlock(); }

}  // namespace

std::shared_ptr<MultiLane> MultiLane::Make(Use use) {
    std::shared_ptr<MultiLane> lane(new MultiLane);
    lane->m_multi = curl_multi_init();
    if (lane->m_multi == nullptr) return nullptr;
    if (use == Use::Private) return lane;

    lane->m_share = curl_share_init();
    if (lane->m_share == nullptr) return nullptr;
    void* shareMutex = &lane->m_shareMutex;
    const bool made = curl_share_setopt(lane->m_share, CURLSHOPT_LOCKFUNC, &LockShare) == CURLSHE_OK &&
                      curl_share_setopt(lane->m_share, CURLSHOPT_UNLOCKFUNC, &UnlockShare) == CURLSHE_OK &&
                      curl_share_setopt(lane->m_share, CURLSHOPT_USERDATA, shareMutex) == CURLSHE_OK &&
                      curl_share_setopt(lane->m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                      curl_multi_setopt(lane->m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) == CURLM_OK &&
                      curl_multi_setopt(lane->m_multi, CURLMOPT_MAXCONNECTS, kPooledConnections) == CURLM_OK;
    return made ? lane : nullptr;
}

MultiLane::~MultiLane() {
    RunDeferred();
    // Every transfer left the lane with its request; nothing is left to report to.
    if (m_multi != nullptr) static_cast<void>(ErrorFromCurl(curl_multi_cleanup(m_multi)));
    if (m_share != nullptr) curl_share_cleanup(m_share);
}

MultiLane::Lock::~Lock() {
    if (m_lock.owns_lock()) m_lock.unlock();
    if (m_changedLibcurl) m_lane.m_changed.notify_all();
}

void MultiLane::Quiet(Lock& lock) {
    lock.m_changedLibcurl = true;
    if (!m_polling) return;
    ++m_quietWanted;
    while (m_polling) {
        // Should the wake-up fail, the poll still ends within its interval.
        static_cast<void>(ErrorFromCurl(curl_multi_wakeup(m_multi)));
        m_changed.wait(lock.m_lock);
    }
    --m_quietWanted;
}

DWORD MultiLane::Add(Lock& lock, CURL* easy, AddFailed failed, void* owner) {
    if (!m_polling) {
        Quiet(lock);
        return ErrorFromCurl(curl_multi_add_handle(m_multi, easy));
    }
    m_deferred.push_back({easy, true, false, nullptr, failed, owner});
    static_cast<void>(ErrorFromCurl(curl_multi_wakeup(m_multi)));
    return 0;
}

void MultiLane::Release(Lock& lock, CURL* easy, bool attached, curl_slist* headers) {
    // A handle whose add still waits was never on the lane.
    const auto waiting = std::find_if(m_deferred.begin(), m_deferred.end(),
        [easy](const Deferred& entry) { return entry.add && entry.easy == easy; });
    if (waiting != m_deferred.end()) {
        m_deferred.erase(waiting);
        attached = false;
    }
    const Deferred release{easy, false, attached, headers, nullptr, nullptr};
    if (m_polling) {
        m_deferred.push_back(release);
        static_cast<void>(ErrorFromCurl(curl_multi_wakeup(m_multi)));
        return;
    }
    Quiet(lock);
    Run(release);
}

void MultiLane::Run(const Deferred& entry) {
    if (entry.add) {
        if (DWORD failure = ErrorFromCurl(curl_multi_add_handle(m_multi, entry.easy)))
            entry.failed(entry.owner, failure);
        return;
    }
    // Nothing can be reported from here; a failed removal still ends in the cleanup.
    if (entry.attached) static_cast<void>(ErrorFromCurl(curl_multi_remove_handle(m_multi, entry.easy)));
    curl_easy_cleanup(entry.easy);
    curl_slist_free_all(entry.headers);
}

void MultiLane::RunDeferred() {
    for (const Deferred& entry : m_deferred) Run(entry);
    m_deferred.clear();
}

void MultiLane::Follow(Lock& lock, std::condition_variable& own, std::chrono::milliseconds wait) {
    m_followers.push_back(&own);
    own.wait_for(lock.m_lock, wait);
    std::erase(m_followers, &own);
}

void MultiLane::Touched(std::condition_variable& own) {
    if (std::find(m_touched.begin(), m_touched.end(), &own) == m_touched.end()) m_touched.push_back(&own);
}

void MultiLane::Performed() {
    // Only the followers with news wake, so that a perform does not wake every thread.
    for (std::condition_variable* follower : m_touched) follower->notify_one();
    m_touched.clear();
}

void MultiLane::Handover() {
    if (!m_followers.empty()) m_followers.front()->notify_one();
}

void MultiLane::Forget(std::condition_variable& own) {
    std::erase(m_touched, &own);
    std::erase(m_followers, &own);
}

DWORD MultiLane::Poll(Lock& lock, std::chrono::milliseconds wait) {
    // Another thread that polls already watches every socket of the lane.
    if (m_polling || m_quietWanted > 0) {
        m_changed.wait_for(lock.m_lock, wait);
        return 0;
    }
    m_polling = true;
    lock.Unlock();
    const CURLMcode result = curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    lock.Relock();
    RunDeferred();
    m_polling = false;
    m_changed.notify_all();
    return ErrorFromCurl(result);
}

void MultiLane::Wake() {
    std::lock_guard lock(m_mutex);
    // A thread that is to poll checks for what it is woken for under the lock before it
    // polls, so only one in the poll needs libcurl's wake-up.
    if (m_polling) static_cast<void>(ErrorFromCurl(curl_multi_wakeup(m_multi)));
    for (std::condition_variable* follower : m_followers) follower->notify_one();
    m_changed.notify_all();
}

}  // namespace platform::http

}  // namespace tolvarn2
