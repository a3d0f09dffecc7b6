// AfxParseURL on libcurl's URL API. Our own checks come first (scheme, "//", port),
// because libcurl is more lenient than an absolute http URL allows.
#include "tolvarn2/platform/AfxUrl.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "CurlUrl.h"
#include "IdnHost.h"
#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/UrlScheme.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace {

// The scheme of an absolute URL, lowered; nothing when the text has none.
std::optional<std::string> SchemeOf(std::string_view url) {
    const std::optional<std::string_view> scheme = platform::UrlSchemeOf(url);
    if (!scheme) return std::nullopt;
    return platform::AsciiLowered(*scheme);
}

// A request line carries neither spaces nor bytes beyond ASCII, so those are
// percent-encoded (as UTF-8, RFC 3986 2.1); everything else stays as it was written.
std::string RequestTarget(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte >= 0x80) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace

BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
    if (url == nullptr) return Fail(ERROR_WINHTTP_INVALID_URL);
    const std::string_view text = platform::Trimmed(url, platform::kWhiteSpace);
    if (text.empty()) return Fail(ERROR_WINHTTP_INVALID_URL);

    const std::optional<std::string> scheme = SchemeOf(text);
    if (!scheme) return Fail(ERROR_WINHTTP_INVALID_URL);
    if (*scheme != "http" && *scheme != "https") return Fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    // libcurl takes "http:/host" and even "http:///host"; an authority is required here.
    const std::string_view afterScheme = text.substr(scheme->size() + 1);
    if (afterScheme.substr(0, 2) != "//" || afterScheme.substr(2, 1) == "/") {
        return Fail(ERROR_WINHTTP_INVALID_URL);
    }

    platform::CurlUrl parsed;
    if (!parsed.Made()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!parsed.Set(std::string(text), CURLU_ALLOW_SPACE)) return Fail(ERROR_WINHTTP_INVALID_URL);

    // The resolver and the Host header take the ASCII form of an internationalised name.
    std::optional<std::string> host = parsed.Host(true);
    if (host) host = platform::AsciiHostName(*host);
    const std::optional<std::string> path = parsed.Part(CURLUPART_PATH);
    const std::optional<std::string> portText = parsed.Part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !path || !portText) return Fail(ERROR_WINHTTP_INVALID_URL);
    // libcurl has already limited the port to 0..65535; 0 cannot be connected to.
    unsigned int portNumber = 0;
    const char* const portEnd = portText->data() + portText->size();
    if (std::from_chars(portText->data(), portEnd, portNumber).ptr != portEnd || portNumber == 0 ||
        portNumber > 0xFFFF) {
        return Fail(ERROR_WINHTTP_INVALID_URL);
    }
    std::string target = path->empty() ? std::string("/") : *path;
    // A lone "?" adds nothing; the fragment never leaves the client.
    if (const std::optional<std::string> query = parsed.Part(CURLUPART_QUERY); query && !query->empty()) {
        target += "?" + *query;
    }

    // A user name and password in the URL are dropped: credentials come from their own
    // settings, and a password must not show wherever the server name is displayed.
    serviceType = *scheme == "https" ? AFX_INET_SERVICE_HTTPS : AFX_INET_SERVICE_HTTP;
    server = CString(*host);
    object = CString(RequestTarget(target));
    port = static_cast<INTERNET_PORT>(portNumber);
    return TRUE;
}

}  // namespace tolvarn2
