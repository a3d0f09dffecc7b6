// The HTTP status codes that the layers above act on; they come with the HTTP client.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

inline constexpr DWORD HTTP_STATUS_OK = 200;
inline constexpr DWORD HTTP_STATUS_PARTIAL_CONTENT = 206;
inline constexpr DWORD HTTP_STATUS_DENIED = 401;
inline constexpr DWORD HTTP_STATUS_PROXY_AUTH_REQ = 407;
inline constexpr DWORD HTTP_STATUS_RANGE_NOT_SATISFIABLE = 416;
inline constexpr DWORD HTTP_STATUS_TOO_MANY_REQUESTS = 429;
inline constexpr DWORD HTTP_STATUS_SERVICE_UNAVAIL = 503;

}  // namespace tolvarn2
#pragma GCC visibility pop
