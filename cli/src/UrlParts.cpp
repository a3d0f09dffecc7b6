/*
 * Takes credentials, the password's position and a default file name out of a URL, working on
 * offset and length spans that the platform's URL functions report. No state is shared, so the
 * calls need no order.
 */
#include "cli/UrlParts.h"

#include "tolvarn2/platform/UrlScheme.h"
#include "tolvarn2/progress/ProgressTexts.h"

#include <cstddef>

using namespace tolvarn2;

namespace cli {
namespace {

// "mailto:x@h" names a scheme with no authority: what looks like a user is part of it,
// and the engine refuses the scheme as it is.
bool NamesOpaqueScheme(std::string_view url) {
    const std::optional<std::string_view> scheme = platform::UrlSchemeOf(url);
    return scheme && platform::NamesUrlScheme(url) && url.substr(scheme->size() + 1, 2) != "//";
}

}  // namespace

SplitUrl SplitCredentials(std::string_view url) {
    const std::optional<TextSpan> span = platform::UrlUserInfoSpan(url);
    if (!span || NamesOpaqueScheme(url)) return {std::string(url), std::nullopt};
    const std::string_view userInfo = url.substr(span->offset, span->length);
    // The split comes before decoding, so a %3A in the user name isn't taken for the separator.
    // Without a colon the password stays nullopt, while "u:@h" gives an empty one.
    const std::size_t colon = userInfo.find(':');
    Credentials credentials{progress::PercentDecoded(userInfo.substr(0, colon)), std::nullopt};
    if (colon != std::string_view::npos) credentials.password = progress::PercentDecoded(userInfo.substr(colon + 1));
    return {std::string(url.substr(0, span->offset)) + std::string(url.substr(span->offset + span->length + 1)),
        credentials};
}

std::optional<TextSpan> UrlPasswordSpan(std::string_view url) {
    const std::optional<TextSpan> span = platform::UrlUserInfoSpan(url);
    if (!span) return std::nullopt;
    const std::size_t colon = url.substr(span->offset, span->length).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return TextSpan{span->offset + colon + 1, span->length - colon - 1};
}

std::optional<std::string> DefaultFileName(std::string_view url) {
    const TextSpan authority = platform::UrlAuthoritySpan(url);
    return progress::FileNameToSave(url.substr(authority.offset + authority.length));
}

}  // namespace cli
