// Where a URL text's authority and user information stand (RFC 3986 3.2): the one rule for
// every reader that takes credentials out of a URL or hides them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvarn2 {

namespace platform {

struct TextSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// After "scheme://", else from the start (a URL written without its scheme), up to the
// first "/", "?" or "#".
TextSpan UrlAuthoritySpan(std::string_view url);

// The authority's part before its last "@"; none when it has no "@".
std::optional<TextSpan> UrlUserInfoSpan(std::string_view url);

}  // namespace platform

}  // namespace tolvarn2
