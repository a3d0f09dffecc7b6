/*
 * Recognises a URL scheme at the start of a text and tells it from a host name followed by a port.
 * UrlSchemeOf checks only the syntax before the first colon; NamesUrlScheme builds on it and
 * judges by what follows that colon.
 */
#include "tolvarn2/platform/UrlScheme.h"

#include <cstddef>

namespace tolvarn2 {

namespace platform {
namespace {

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsSchemeCharacter(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string_view> UrlSchemeOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    // A colon found past position 0 also means that text[0] exists.
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(text[0])) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    for (const char c : scheme) {
        if (!IsSchemeCharacter(c)) return std::nullopt;
    }
    return scheme;
}

bool NamesUrlScheme(std::string_view text) {
    const std::optional<std::string_view> scheme = UrlSchemeOf(text);
    if (!scheme) return false;
    const std::string_view rest = text.substr(scheme->size() + 1);
    const std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
    // An empty port ("data:") is no port: nothing would say where to connect.
    if (port.empty()) return true;
    for (const char c : port) {
        if (!IsAsciiDigit(c)) return true;
    }
    return false;
}

}  // namespace platform

}  // namespace tolvarn2
