// Every libcurl result passes through here: a failed call becomes one of our error codes.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "CurlApi.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::http {

// 0 for success, else the error code the caller reports.
DWORD ErrorFromCurl(CURLcode code);
DWORD ErrorFromCurl(CURLMcode code);

// Sets options on an easy handle and keeps the first failure, so a run of settings is
// checked once at its end.
class EasyOptions {
public:
    explicit EasyOptions(CURL* easy) : m_easy(easy) {}

    template <typename Value>
    EasyOptions& Set(CURLoption option, Value value) {
        static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> || std::is_pointer_v<Value> ||
                          std::is_null_pointer_v<Value>,
            "libcurl takes long, curl_off_t or a pointer");
        if (m_failure == 0) m_failure = ErrorFromCurl(curl_easy_setopt(m_easy, option, value));
        return *this;
    }

    DWORD Failure() const { return m_failure; }

private:
    CURL* m_easy;
    DWORD m_failure = 0;
};

struct UrlParts {
    std::string url;     // in libcurl's normal form
    std::string scheme;  // lower case
    std::string host;    // an IPv6 literal without its brackets
};

// An absolute URL, or reference resolved against base (RFC 3986, 5.2), split up; nothing
// when it is not a URL.
std::optional<UrlParts> ParseUrl(const std::string& url);
std::optional<UrlParts> ResolveUrl(const std::string& base, const std::string& reference);

// A text property of the easy handle, empty when libcurl has none.
const char* EasyInfoText(CURL* easy, CURLINFO info);
long EasyInfoLong(CURL* easy, CURLINFO info);
curl_off_t EasyInfoOffset(CURL* easy, CURLINFO info);

}  // namespace platform::http

}  // namespace tolvarn2
