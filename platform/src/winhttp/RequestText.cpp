/*
 * Turns wide call arguments and session settings into the narrow strings a transfer is set up
 * with, refusing text that could break out of its place. Wide header text goes through the token
 * and value checks before it is converted, and each accepted line is finished by CurlHeaderLine.
 * RequestTarget yields the path that RequestUrl appends right after the port, so it must start
 * with a slash. The proxy and bypass lists share one splitter. No state is kept between calls.
 */
#include "RequestText.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/CString.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

bool IsTokenChar(wchar_t c) {
    if (c >= L'0' && c <= L'9') return true;
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) return true;
    return std::wstring_view(L"!#$%&'*+-.^_`|~").find(c) != std::wstring_view::npos;
}

// The parts are views into list, so they last only as long as its text. Empty parts are dropped:
// "a; b" split at "; " gives "a" and "b", not the gap between the two separators.
std::vector<std::string_view> SplitList(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        if (std::string_view part = Trimmed(list.substr(start, end - start)); !part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool IsFieldValue(std::wstring_view text) {
    return std::none_of(text.begin(), text.end(), [](wchar_t c) { return (c < 0x20 && c != L'\t') || c == 0x7F; });
}

bool IsToken(std::wstring_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

bool IsToken(std::string_view text) {
    // A byte above 0x7F widens to a value outside the ASCII ranges, whether char is signed or not,
    // so UTF-8 names are refused.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return IsTokenChar(static_cast<wchar_t>(c)); });
}

std::wstring WideArgument(LPCWSTR text, DWORD length) {
    if (text == nullptr) return {};
    if (length == static_cast<DWORD>(-1)) return std::wstring(text);
    return std::wstring(text, length);
}

// One bad line refuses the whole set, while blank lines are skipped.
std::optional<std::vector<std::string>> ExtraHeaderLines(std::wstring_view headers) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find(L"\r\n", start);
        if (end == std::wstring_view::npos) end = headers.size();
        const std::wstring_view line = headers.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        const std::size_t colon = line.find(L':');
        // Only CRLF pairs split lines, so a lone CR or LF is still inside the line here and
        // IsFieldValue refuses it.
        if (colon == std::wstring_view::npos || !IsToken(line.substr(0, colon)) || !IsFieldValue(line)) {
            return std::nullopt;
        }
        const std::string name = Utf8FromWide(std::wstring(line.substr(0, colon)));
        const std::string value = Utf8FromWide(std::wstring(line.substr(colon + 1)));
        lines.push_back(CurlHeaderLine(name, Trimmed(value)));
    }
    return lines;
}

std::string CurlHeaderLine(std::string_view name, std::string_view value) {
    if (value.empty()) return std::string(name) + ";";
    return std::string(name) + ": " + std::string(value);
}

// A percent sign passes unchanged, so text already encoded is not encoded twice: "a b%20c" becomes
// "/a%20b%20c".
std::string RequestTarget(std::string_view object) {
    static constexpr std::array<char, 16> kHex{
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string target;
    if (object.empty() || object.front() != '/') target = "/";
    for (const char c : object) {
        // Unsigned, so that the shift gives an index from 0 to 15: byte 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            target += '%';
            target += kHex[byte >> 4];
            target += kHex[byte & 0x0F];
        } else {
            target += c;
        }
    }
    return target;
}

std::string RequestUrl(bool secure, std::string_view host, INTERNET_PORT port, std::string_view target) {
    std::string url = secure ? "https://" : "http://";
    const bool ipv6 = host.find(':') != std::string_view::npos && host.front() != '[';
    url += ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    url += ":" + std::to_string(port != 0 ? port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT));
    url += target;
    return url;
}

// Refuses characters that would end the host part of a URL or turn it into user information; a
// colon passes, as IPv6 literals need it.
bool IsHostText(std::wstring_view host) {
    if (host.empty()) return false;
    return std::none_of(host.begin(), host.end(), [](wchar_t c) {
        return c <= 0x20 || c == 0x7F || std::wstring_view(L"/?#@\\%").find(c) != std::wstring_view::npos;
    });
}

// An entry for the scheme wins wherever it stands, else the first entry without "=" serves:
// "p:1;http=q:2" gives "q:2" for http and "p:1" for https.
std::string ProxyForScheme(std::string_view list, bool secure) {
    const std::string_view wanted = secure ? "https=" : "http=";
    std::string_view any;
    for (const std::string_view entry : SplitList(list, "; ")) {
        if (entry.find('=') == std::string_view::npos) {
            if (any.empty()) any = entry;
        } else if (StartsWithNoCase(entry, wanted)) {
            return std::string(entry.substr(wanted.size()));
        }
    }
    return std::string(any);
}

std::string BypassList(std::string_view list) {
    std::string joined;
    for (const std::string_view entry : SplitList(list, "; ,")) {
        if (!joined.empty()) joined += ',';
        joined += entry;
    }
    return joined;
}

}  // namespace platform::http

}  // namespace tolvarn2
