#include "cli/UrlParts.h"

#include <algorithm>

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

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

SplitUrl SplitCredentials(std::string_view url) {
    const std::optional<std::size_t> end = UserInfoEnd(url);
    if (!end) return {std::string(url), std::nullopt};
    const std::size_t start = Authority(url).offset;
    const std::string_view userInfo = url.substr(start, *end - start);
    const std::size_t colon = userInfo.find(':');
    Credentials credentials{PercentDecoded(userInfo.substr(0, colon)), std::nullopt};
    if (colon != std::string_view::npos) credentials.password = PercentDecoded(userInfo.substr(colon + 1));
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
    std::string_view path = url.substr(authority.offset + authority.length);
    path = path.substr(0, path.find_first_of("?#"));
    const std::string name =
        PercentDecoded(path.substr(path.rfind('/') == std::string_view::npos ? path.size() : path.rfind('/') + 1));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

}  // namespace cli
