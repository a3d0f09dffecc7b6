#pragma once

#include "peers/Nginx.h"

#include <array>
#include <string>

namespace peers {

struct NginxLayout {
    std::string dir;  // prefix: pid, logs and temp paths live here
    std::string docroot;
    int httpPort = -1;
    std::array<int, Nginx::kTlsServers> tlsPorts{};
    bool asRoot = false;
};

// The whole nginx.conf of a private instance.
std::string NginxConfig(const NginxLayout& layout);

// The access-log path inside the instance's directory.
std::string NginxAccessLogPath(const std::string& dir);
// The http block's lines that log every request in the form ParseAccessLine reads.
std::string NginxAccessLogLines(const std::string& dir);

// A location on the plain server that is never logged; a completed request to it proves that
// nginx has written the log lines of every response it finished before.
inline constexpr const char* kNginxLogBarrier = "/.log-barrier";

// Splits one access-log line into its fields; false if it is not one of ours.
bool ParseAccessLine(const std::string& line, AccessEntry& entry);

}  // namespace peers
