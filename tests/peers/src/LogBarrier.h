#pragma once

#include <string>

namespace peers {

// One request to nginx's unlogged barrier location at address:port, read to its end. nginx
// runs in one process and writes a request's log line before it handles anything else, so
// once this answer is in, every response a client received before is in the log.
bool NginxLogBarrier(const std::string& address, int port);

}  // namespace peers
