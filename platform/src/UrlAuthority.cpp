/*
 * Locates the authority of a URL and the user info inside it, as offsets into the caller's text.
 * UrlUserInfoSpan searches only within the span that UrlAuthoritySpan finds, so an '@' in a path
 * or query is not mistaken for user info.
 */
#include "tolvarn2/platform/UrlAuthority.h"

#include <algorithm>

#include "tolvarn2/platform/UrlScheme.h"

namespace tolvarn2 {

namespace platform {

TextSpan UrlAuthoritySpan(std::string_view url) {
    std::size_t start = 0;
    if (const std::optional<std::string_view> scheme = UrlSchemeOf(url);
        scheme && url.substr(scheme->size() + 1, 2) == "//") {
        start = scheme->size() + 3;
    }
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    return {start, end - start};
}

std::optional<TextSpan> UrlUserInfoSpan(std::string_view url) {
    const TextSpan authority = UrlAuthoritySpan(url);
    // The last '@' ends the user info, so an unescaped one in a password stays part of it. The
    // position is relative to the authority, and the '@' itself is left out of the span.
    const std::size_t at = url.substr(authority.offset, authority.length).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return TextSpan{authority.offset, at};
}

}  // namespace platform

}  // namespace tolvarn2
