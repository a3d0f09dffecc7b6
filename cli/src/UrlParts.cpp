#include "cli/UrlParts.h"

#include <algorithm>

#include "platform/UrlScheme.h"
#include "progress/ProgressTexts.h"

namespace cli {
namespace {

// Where the authority (user information, host, port) of url starts and ends.
TextSpan Authority(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    const std::size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    return {start, end - start};
}

// Where the user information ends (at its '@'); none without one.
std::optional<std::size_t> UserInfoEnd(std::string_view url) {
    const TextSpan authority = Authority(url);
    const std::size_t at = url.substr(authority.offset, authority.length).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return authority.offset + at;
}

// "mailto:x@h" names a scheme with no authority: what looks like a user is part of it,
// and the engine refuses the scheme as it is.
bool NamesOpaqueScheme(std::string_view url) {
    const std::optional<std::string_view> scheme = platform::UrlSchemeOf(url);
    return scheme && platform::NamesUrlScheme(url) && url.substr(scheme->size() + 1, 2) != "//";
}

}  // namespace

SplitUrl SplitCredentials(std::string_view url) {
    const std::optional<std::size_t> end = UserInfoEnd(url);
    if (!end || NamesOpaqueScheme(url)) return {std::string(url), std::nullopt};
    const std::size_t start = Authority(url).offset;
    const std::string_view userInfo = url.substr(start, *end - start);
    const std::size_t colon = userInfo.find(':');
    Credentials credentials{progress::PercentDecoded(userInfo.substr(0, colon)), std::nullopt};
    if (colon != std::string_view::npos) credentials.password = progress::PercentDecoded(userInfo.substr(colon + 1));
    return {std::string(url.substr(0, start)) + std::string(url.substr(*end + 1)), credentials};
}

std::optional<TextSpan> UrlPasswordSpan(std::string_view url) {
    const std::optional<std::size_t> end = UserInfoEnd(url);
    if (!end) return std::nullopt;
    const std::size_t start = Authority(url).offset;
    const std::size_t colon = url.substr(start, *end - start).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return TextSpan{start + colon + 1, *end - start - colon - 1};
}

std::optional<std::string> DefaultFileName(std::string_view url) {
    const TextSpan authority = Authority(url);
    return progress::FileNameToSave(url.substr(authority.offset + authority.length));
}

}  // namespace cli
