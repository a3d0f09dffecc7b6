/*
 * Hands out one shared lane per key, made when the key is first asked for.
 */
#include "tolvarn2/platform/ConnectionPool.h"

#include "PoolLanes.h"

#include <map>
#include <mutex>
#include <string>

namespace tolvarn2 {

namespace platform {

ConnectionPool::ConnectionPool() : m_lanes(std::make_unique<Lanes>()) {}
ConnectionPool::~ConnectionPool() = default;

std::shared_ptr<http::MultiLane> ConnectionPool::Lanes::LaneFor(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Look-up and creation share one lock, so two threads cannot make two lanes for one key.
    std::shared_ptr<http::MultiLane>& lane = m_lanes[key];
    if (!lane) lane = http::MultiLane::Make(http::MultiLane::Use::Pooled);
    return lane;
}

}  // namespace platform

}  // namespace tolvarn2
