// Internationalised host names (RFC 5891) in the ASCII form that DNS and the Host header
// carry, so the name does not depend on the process's locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvarn2 {

namespace platform {

// An ASCII host as it is; a UTF-8 one in its punycode ("xn--") form; nothing when the
// name is no valid internationalised host name.
std::optional<std::string> AsciiHostName(std::string_view host);

}  // namespace platform

}  // namespace tolvarn2
