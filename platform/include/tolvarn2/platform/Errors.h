// Error codes and the calling thread's last error.
#pragma once

#include <string>

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

// Codes of our own; errno values are used as they are. Bit 29 marks a code defined by
// an application, so none of ours can be mistaken for an errno value (122 is EDQUOT).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 0x20000006;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 0x20000008;
inline constexpr DWORD ERROR_INVALID_DATA = 0x2000000D;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 0x20000032;
inline constexpr DWORD ERROR_INVALID_PASSWORD = 0x20000056;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 0x20000057;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 0x2000007A;
// A file that another open with shareDenyWrite holds.
inline constexpr DWORD ERROR_SHARING_VIOLATION = 0x20000020;
// A file that was to be created new exists already.
inline constexpr DWORD ERROR_FILE_EXISTS = 0x20000050;
// Paths that name something other than a file, which a download cannot write.
inline constexpr DWORD ERROR_DIRECTORY = 0x2000010B;
inline constexpr DWORD ERROR_PATH_IS_PIPE = 0x20000200;
inline constexpr DWORD ERROR_PATH_IS_DEVICE = 0x20000201;
inline constexpr DWORD ERROR_PATH_IS_SOCKET = 0x20000202;
// The file of trusted authorities (SSL_CERT_FILE) is missing or holds no PEM certificates.
inline constexpr DWORD ERROR_TRUST_FILE_UNREADABLE = 0x20000203;

// Thread-local, as each thread reads the code of its own last failed call.
DWORD GetLastError();
void SetLastError(DWORD code);

namespace platform {

// The text for an error code: our own texts for the HTTP layer's codes and the
// few non-errno codes above, then the C library's text for errno values, else empty. While
// code is the calling thread's last error, the detail given for it follows after ": ".
std::string ErrorMessageText(DWORD code);

// What the code alone does not say of the calling thread's last error (which limit a
// failure reached, say); the next SetLastError forgets it.
void SetLastErrorDetail(std::string detail);

}  // namespace platform

}  // namespace tolvarn2
#pragma GCC visibility pop
