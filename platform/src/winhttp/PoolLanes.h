// What a connection pool holds: a lane for each identity that requests have used, so that a
// connection only ever serves requests it was made for.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "MultiLane.h"
#include "tolvarn2/platform/ConnectionPool.h"

namespace tolvarn2 {

namespace platform {

struct ConnectionPool::Lanes {
    // The lane of requests whose identity is key; made on first use. Null when libcurl
    // cannot make one.
    std::shared_ptr<http::MultiLane> LaneFor(const std::string& key);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<http::MultiLane>> m_lanes;
};

}  // namespace platform

}  // namespace tolvarn2
