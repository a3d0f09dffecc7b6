// Case and blanks in protocol texts (header names, schemes, units, class names): ASCII
// only, whatever the locale, as the protocols define them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvarn2 {

namespace platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The blanks of HTTP fields, space and tab (RFC 9110 5.6.3).
constexpr std::string_view kHttpBlanks = " \t";
// White space as the C locale knows it: what a user may leave around a URL, a line of a
// list or a number.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The text without the given blanks at either end.
constexpr std::string_view Trimmed(std::string_view text, std::string_view blanks = kHttpBlanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace platform

}  // namespace tolvarn2
