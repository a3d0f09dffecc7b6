// Connections that outlive one download. The downloads a host hands one pool reuse each
// other's idle connections and TLS sessions to the same origin, and parallel ones share one
// HTTP/2 connection where the server speaks it. A connection serves only requests with the
// same origin, proxy, HTTP version, certificate waivers, client certificate and credentials.
#pragma once

#include <memory>

#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace platform {

class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    struct Lanes;
    Lanes& Internals() { return *m_lanes; }

private:
    std::unique_ptr<Lanes> m_lanes;
};

// The requests opened under session from now on keep their connections in pool; before
// this, or with a null pool, each request has connections of its own. False with the last
// error set when session is not a session handle.
BOOL UseConnectionPool(HINTERNET session, std::shared_ptr<ConnectionPool> pool);

}  // namespace platform

}  // namespace tolvarn2
#pragma GCC visibility pop
