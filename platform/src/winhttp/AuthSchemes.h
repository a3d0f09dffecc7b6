// Authentication schemes: which ones a challenge offers, and how libcurl is told to use one.
#pragma once

#include <string>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::http {

struct OfferedSchemes {
    DWORD supported = 0;  // WINHTTP_AUTH_SCHEME_* bits we can answer
    DWORD first = 0;      // the first of them in the order offered
};

// The schemes of the challenges in WWW-Authenticate or Proxy-Authenticate values
// (RFC 9110, 11.6.1), limited to those this client can answer.
OfferedSchemes SchemesOffered(const std::vector<std::string>& challengeFields);

// The libcurl auth bit for one WINHTTP_AUTH_SCHEME_* value this client can answer; 0 for
// any other value (Passport, an unknown bit, several bits, a scheme libcurl was built
// without).
unsigned long CurlAuthOf(DWORD scheme);

}  // namespace platform::http

}  // namespace tolvarn2
