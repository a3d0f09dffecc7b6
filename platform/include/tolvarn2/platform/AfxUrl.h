// URL parsing on libcurl's URL API.
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

inline constexpr DWORD AFX_INET_SERVICE_UNK = 0x1000;
inline constexpr DWORD AFX_INET_SERVICE_HTTP = 3;
inline constexpr DWORD AFX_INET_SERVICE_HTTPS = 0x100B;

// Splits an absolute http or https URL. A text without a scheme, another scheme or
// no host fails (FALSE, ERROR_WINHTTP_INVALID_URL or ERROR_WINHTTP_UNRECOGNIZED_SCHEME
// in GetLastError). The object is the path with its query; the port is the explicit
// one or the scheme's default.
BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port);

}  // namespace tolvarn2
#pragma GCC visibility pop
