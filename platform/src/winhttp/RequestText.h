// The texts a request is built from: checked so that nothing a caller passes can split a
// header or the request line, and put in the form libcurl takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {

// A header value: no control characters but horizontal tab (RFC 9110, 5.5).
bool IsFieldValue(std::wstring_view text);
// A method or header name: one or more token characters (RFC 9110, 5.6.2).
bool IsToken(std::wstring_view text);
bool IsToken(std::string_view text);

// The wide text of a call argument: null or empty is empty; a length of (DWORD)-1 means
// zero-terminated.
std::wstring WideArgument(LPCWSTR text, DWORD length);

// Extra request headers, "Name: value" lines separated by CRLF, as libcurl header lines;
// nothing when a line is not a header.
std::optional<std::vector<std::string>> ExtraHeaderLines(std::wstring_view headers);
// One header line for libcurl, which drops a header given with an empty value unless it
// is written "Name;".
std::string CurlHeaderLine(std::string_view name, std::string_view value);

// The request target: "/" when empty, a leading "/" added, and spaces, controls and
// non-ASCII bytes percent-encoded.
std::string RequestTarget(std::string_view object);
// "scheme://host:port" + target; an IPv6 literal gets its brackets.
std::string RequestUrl(bool secure, std::string_view host, INTERNET_PORT port, std::string_view target);
// A host name or address literal that can stand in a URL.
bool IsHostText(std::wstring_view host);

// The proxy of a named-proxy session for one scheme: the list may name one proxy for all
// ("host:port") or one per scheme ("http=host:port;https=host:port"); empty if none fits.
std::string ProxyForScheme(std::string_view list, bool secure);
// A bypass list ("a.example;b.example" or space-separated) as libcurl's comma-separated one.
std::string BypassList(std::string_view list);

}  // namespace platform::http

}  // namespace tolvarn2
