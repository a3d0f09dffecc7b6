/*
 * Wraps libcurl's URL calls so that callers get owned strings, and an empty optional in place of
 * an error code. Host reads through Part, which sees whatever Set last stored.
 */
#include "CurlUrl.h"

namespace tolvarn2 {

namespace platform {

bool CurlUrl::Set(const std::string& text, unsigned int flags) {
    return m_handle && curl_url_set(m_handle.get(), CURLUPART_URL, text.c_str(), flags) == CURLUE_OK;
}

std::optional<std::string> CurlUrl::Part(CURLUPart part, unsigned int flags) const {
    char* text = nullptr;
    if (!m_handle || curl_url_get(m_handle.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string copy(text);
    // libcurl allocated text, so it is released with curl_free once copied.
    curl_free(text);
    return copy;
}

std::optional<std::string> CurlUrl::Host(bool withZone) const {
    std::optional<std::string> host = Part(CURLUPART_HOST);
    // Only a bracketed host goes on: "[::1]" becomes "::1", or "::1%eth0" with zone eth0.
    if (!host || host->size() <= 2 || host->front() != '[' || host->back() != ']') return host;
    *host = host->substr(1, host->size() - 2);
    if (withZone) {
        if (const std::optional<std::string> zone = Part(CURLUPART_ZONEID)) *host += "%" + *zone;
    }
    return host;
}

}  // namespace platform

}  // namespace tolvarn2
