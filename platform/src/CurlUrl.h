// One URL held by libcurl's URL API, for every part of the platform that splits URLs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CurlApi.h"

namespace tolvarn2 {

namespace platform {

class CurlUrl {
public:
    CurlUrl() : m_handle(curl_url()) {}

    // False when libcurl had no memory for the handle.
    bool Made() const { return m_handle != nullptr; }
    // Takes an absolute URL, or a reference resolved against the URL held (RFC 3986, 5.2);
    // false when the text is no URL.
    bool Set(const std::string& text, unsigned int flags = 0);
    std::optional<std::string> Part(CURLUPart part, unsigned int flags = 0) const;
    // The host; an IPv6 literal without its brackets, followed by "%" and its zone when it
    // has one and withZone is set.
    std::optional<std::string> Host(bool withZone = false) const;

private:
    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    std::unique_ptr<CURLU, Free> m_handle;
};

}  // namespace platform

}  // namespace tolvarn2
