// The scheme a URL text begins with (RFC 3986 3.1), the one rule for everything that
// decides whether a text names a scheme.
#pragma once

#include <optional>
#include <string_view>

namespace tolvarn2 {

namespace platform {

// The scheme before the text's first colon, as written: a letter followed by letters,
// digits, "+", "-" or "."; nothing when the text does not begin with one and a colon.
std::optional<std::string_view> UrlSchemeOf(std::string_view text);

// Whether the text begins with a scheme rather than a host and port: a scheme and a colon
// that no port (digits up to the end or to "/", "?" or "#") follows. "mailto:x@h" and
// "data:" name schemes; "host:8080/x" does not.
bool NamesUrlScheme(std::string_view text);

}  // namespace platform

}  // namespace tolvarn2
