// Which proxy the user's environment names for a URL, so that a report or a question can name it.
#pragma once

#include <optional>
#include <string>

namespace tolvarn2 {

namespace platform {

struct EnvironmentProxy {
    std::string variable;  // "http_proxy", "HTTPS_PROXY", "all_proxy", ...
    std::string value;     // as the user wrote it, credentials included
};

// The variable the HTTP layer reads for a URL of scheme ("http" or "https") on host: the
// scheme's own (for http only in lower case, as a CGI program cannot set it), else
// all_proxy; none when no variable is set or no_proxy exempts the host.
std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::string& scheme, const std::string& host);

}  // namespace platform

}  // namespace tolvarn2
