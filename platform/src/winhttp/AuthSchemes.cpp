/*
 * Turns the text of authentication challenges into WINHTTP_AUTH_SCHEME_* bits, and one such bit
 * into libcurl's own. SchemesOffered cuts a field value into list elements, finds which of them
 * open a challenge, and looks the lowercased name up in a table; CurlAuthOf searches the same
 * table by bit. Both filter by what the linked libcurl reports it can do, so a scheme the first
 * lets through also gets a nonzero bit from the second.
 */
#include "AuthSchemes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "CurlApi.h"
#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

// The name must be in lower case: it is compared exactly with the lowered text from SchemeOpened.
struct SchemeName {
    std::string_view name;
    DWORD scheme;
    unsigned long curl;
};

// Passport is not listed: nothing here can answer it, so it is never offered onwards.
constexpr std::array kSchemes{
    SchemeName{"basic", WINHTTP_AUTH_SCHEME_BASIC, CURLAUTH_BASIC},
    SchemeName{"ntlm", WINHTTP_AUTH_SCHEME_NTLM, CURLAUTH_NTLM},
    SchemeName{"digest", WINHTTP_AUTH_SCHEME_DIGEST, CURLAUTH_DIGEST},
    SchemeName{"negotiate", WINHTTP_AUTH_SCHEME_NEGOTIATE, CURLAUTH_NEGOTIATE},
};

// Schemes that need a feature libcurl may have been built without.
DWORD SchemesAvailable() {
    // Worked out once, on the first call, and safe to reach from several threads because it is a
    // local static. Basic and Digest are taken as given; the other two depend on feature bits.
    static const DWORD available = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        DWORD schemes = WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST;
        if ((info->features & CURL_VERSION_NTLM) != 0) schemes |= WINHTTP_AUTH_SCHEME_NTLM;
        if ((info->features & CURL_VERSION_SPNEGO) != 0) schemes |= WINHTTP_AUTH_SCHEME_NEGOTIATE;
        return schemes;
    }();
    return available;
}

bool IsTokenChar(char c) {
    // The cast matters: isalnum is undefined for a negative char, which a header byte above 127
    // can be.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The list elements of a field value, split at commas outside quoted strings.
std::vector<std::string_view> Elements(std::string_view value) {
    std::vector<std::string_view> elements;
    bool quoted = false;
    std::size_t start = 0;
    // The last pass, at i == value.size(), has no character to test and only closes the final
    // element. For example, Digest realm="a,b", nonce="c", Basic gives three elements, since the
    // comma in "a,b" is quoted.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            const char c = value[i];
            // Skips the escaped character too, so that \" inside a quoted string does not end it.
            if (quoted && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (c != ',' || quoted) continue;
        }
        if (const std::string_view element = Trimmed(value.substr(start, i - start)); !element.empty()) {
            elements.push_back(element);
        }
        start = i + 1;
    }
    return elements;
}

// The scheme an element opens ("Digest realm=..." or "Basic"), or empty when the element
// is a parameter of the challenge before it ("nonce=...").
std::string SchemeOpened(std::string_view element) {
    std::size_t end = 0;
    while (end < element.size() && IsTokenChar(element[end])) ++end;
    if (end == 0) return {};
    const auto next = element.find_first_not_of(" \t", end);
    // A token followed by '=', with or without blanks between, is a parameter. In "Negotiate
    // abc==" the next character is 'a', so Negotiate still counts as a scheme.
    if (next != std::string_view::npos && element[next] == '=') return {};
    if (end < element.size() && element[end] != ' ' && element[end] != '\t') return {};
    return AsciiLowered(element.substr(0, end));
}

}  // namespace

OfferedSchemes SchemesOffered(const std::vector<std::string>& challengeFields) {
    OfferedSchemes offered;
    for (const std::string& field : challengeFields) {
        for (const std::string_view element : Elements(field)) {
            const std::string scheme = SchemeOpened(element);
            const auto known = std::find_if(
                kSchemes.begin(), kSchemes.end(), [&](const SchemeName& entry) { return entry.name == scheme; });
            // Parameters end here as well: their empty scheme name matches no table entry.
            if (known == kSchemes.end() || (known->scheme & SchemesAvailable()) == 0) continue;
            offered.supported |= known->scheme;
            // Set only once, and only by a usable scheme. "Negotiate, Basic" gives Negotiate as
            // first, or Basic if libcurl lacks SPNEGO.
            if (offered.first == 0) offered.first = known->scheme;
        }
    }
    return offered;
}

unsigned long CurlAuthOf(DWORD scheme) {
    // A mix of bits can pass this test, but then equals no single table entry below and still
    // yields 0.
    if ((scheme & SchemesAvailable()) == 0) return 0;
    for (const SchemeName& entry : kSchemes) {
        if (entry.scheme == scheme) return entry.curl;
    }
    return 0;
}

}  // namespace platform::http

}  // namespace tolvarn2
