/*
 * Translates libcurl results into the error codes used here and wraps the calls that split URLs or
 * read transfer properties. ParseUrl and ResolveUrl both load a CurlUrl and leave the splitting to
 * PartsOf, which gives all the parts or nothing. The EasyInfo readers report no error: a failed
 * read comes back as an empty text or 0.
 */
#include "CurlCall.h"

#include <array>
#include <utility>

#include "CurlUrl.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

// One row of a table searched from the top by the libcurl code.
struct CurlError {
    CURLcode curl;
    DWORD ours;
};

// Anything not listed is a fault in how we drive libcurl.
constexpr std::array kCurlErrors{
    CurlError{CURLE_UNSUPPORTED_PROTOCOL, ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
    CurlError{CURLE_URL_MALFORMAT, ERROR_WINHTTP_INVALID_URL},
    CurlError{CURLE_COULDNT_RESOLVE_PROXY, ERROR_WINHTTP_NAME_NOT_RESOLVED},
    CurlError{CURLE_COULDNT_RESOLVE_HOST, ERROR_WINHTTP_NAME_NOT_RESOLVED},
    CurlError{CURLE_COULDNT_CONNECT, ERROR_WINHTTP_CANNOT_CONNECT},
    CurlError{CURLE_WEIRD_SERVER_REPLY, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    CurlError{CURLE_HTTP2, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    CurlError{CURLE_HTTP2_STREAM, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    CurlError{CURLE_BAD_CONTENT_ENCODING, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    CurlError{CURLE_PARTIAL_FILE, ERROR_WINHTTP_CONNECTION_ERROR},
    CurlError{CURLE_GOT_NOTHING, ERROR_WINHTTP_CONNECTION_ERROR},
    CurlError{CURLE_SEND_ERROR, ERROR_WINHTTP_CONNECTION_ERROR},
    CurlError{CURLE_RECV_ERROR, ERROR_WINHTTP_CONNECTION_ERROR},
    CurlError{CURLE_OUT_OF_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    CurlError{CURLE_OPERATION_TIMEDOUT, ERROR_WINHTTP_TIMEOUT},
    CurlError{CURLE_ABORTED_BY_CALLBACK, ERROR_WINHTTP_OPERATION_CANCELLED},
    CurlError{CURLE_TOO_MANY_REDIRECTS, ERROR_WINHTTP_REDIRECT_FAILED},
    CurlError{CURLE_LOGIN_DENIED, ERROR_WINHTTP_LOGIN_FAILURE},
    CurlError{CURLE_AUTH_ERROR, ERROR_WINHTTP_LOGIN_FAILURE},
    // A handshake that fails before any certificate is judged (a plain port, no common
    // protocol version) is the channel's fault; certificate faults come from the policy.
    CurlError{CURLE_SSL_CONNECT_ERROR, ERROR_WINHTTP_SECURE_CHANNEL_ERROR},
    CurlError{CURLE_PEER_FAILED_VERIFICATION, ERROR_WINHTTP_SECURE_FAILURE},
    CurlError{CURLE_SSL_CERTPROBLEM, ERROR_WINHTTP_SECURE_FAILURE},
    CurlError{CURLE_SSL_CIPHER, ERROR_WINHTTP_SECURE_FAILURE},
    CurlError{CURLE_SSL_CACERT_BADFILE, ERROR_TRUST_FILE_UNREADABLE},
    CurlError{CURLE_SSL_ISSUER_ERROR, ERROR_WINHTTP_SECURE_FAILURE},
    CurlError{CURLE_SSL_SHUTDOWN_FAILED, ERROR_WINHTTP_SECURE_CHANNEL_ERROR},
    CurlError{CURLE_SSL_ENGINE_INITFAILED, ERROR_WINHTTP_SECURE_CHANNEL_ERROR},
};

std::optional<UrlParts> PartsOf(const CurlUrl& url) {
    auto whole = url.Part(CURLUPART_URL);
    auto scheme = url.Part(CURLUPART_SCHEME);
    auto host = url.Host();
    // A URL lacking any one of the three parts counts as no URL, so callers need not check single
    // members.
    if (!whole || !scheme || !host) return std::nullopt;
    return UrlParts{std::move(*whole), std::move(*scheme), std::move(*host)};
}

}  // namespace

std::optional<UrlParts> ParseUrl(const std::string& url) {
    CurlUrl parsed;
    if (!parsed.Set(url)) return std::nullopt;
    return PartsOf(parsed);
}

std::optional<UrlParts> ResolveUrl(const std::string& base, const std::string& reference) {
    CurlUrl resolved;
    if (!resolved.Set(base) ||
        !resolved.Set(reference, CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME)) {
        return std::nullopt;
    }
    return PartsOf(resolved);
}

DWORD ErrorFromCurl(CURLcode code) {
    // Success must be handled before the search: it has no row in the table and would otherwise
    // end as an internal error.
    if (code == CURLE_OK) return 0;
    for (const CurlError& entry : kCurlErrors) {
        if (entry.curl == code) return entry.ours;
    }
    return ERROR_WINHTTP_INTERNAL_ERROR;
}

// Only lack of memory is told apart for the multi interface; other failures become the internal
// error.
DWORD ErrorFromCurl(CURLMcode code) {
    switch (code) {
        case CURLM_OK:
            return 0;
        case CURLM_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

// Does not return null, so the result can go straight into a string. Text from libcurl belongs to
// the easy handle: copy it if it must outlive the handle, and do not free it.
const char* EasyInfoText(CURL* easy, CURLINFO info) {
    const char* text = nullptr;
    if (ErrorFromCurl(curl_easy_getinfo(easy, info, &text)) != 0 || text == nullptr) return "";
    return text;
}

// The info must be one that libcurl defines as a long, because it writes through an untyped
// pointer. A result of 0 may be a real value or a failed read.
long EasyInfoLong(CURL* easy, CURLINFO info) {
    long value = 0;
    if (ErrorFromCurl(curl_easy_getinfo(easy, info, &value)) != 0) return 0;
    return value;
}

// As with EasyInfoLong, the type must match: only infos defined as curl_off_t may be asked for
// here.
curl_off_t EasyInfoOffset(CURL* easy, CURLINFO info) {
    curl_off_t value = 0;
    if (ErrorFromCurl(curl_easy_getinfo(easy, info, &value)) != 0) return 0;
    return value;
}

}  // namespace platform::http

}  // namespace tolvarn2
