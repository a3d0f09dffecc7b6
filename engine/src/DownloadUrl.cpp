#include "engine/DownloadUrl.h"

#include <string_view>

#include "platform/AfxUrl.h"
#include "platform/AsciiText.h"

namespace engine {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeCharacter(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// RFC 3986 3.1: a scheme is a letter followed by letters, digits, "+", "-" or ".".
bool StartsWithSchemeAndSlashes(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(text[0])) return false;
    for (const char c : text.substr(0, colon)) {
        if (!IsSchemeCharacter(c)) return false;
    }
    return true;
}

bool NamesAScheme(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return false;
    text.remove_prefix(first);
    return StartsWithSchemeAndSlashes(text) || platform::StartsWithNoCase(text, "http:") ||
           platform::StartsWithNoCase(text, "https:");
}

}  // namespace

CString CompleteDownloadUrl(const CString& text) { return NamesAScheme(text.str()) ? text : "http://" + text; }

bool ParseDownloadUrl(const CString& text, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
    return AfxParseURL(CompleteDownloadUrl(text), serviceType, server, object, port) != FALSE;
}

}  // namespace engine
