// How a URL typed by a user is read: a text that names no scheme is an http URL,
// one that names a scheme is read exactly as written.
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace engine {

// The text with "http://" put in front when it names no scheme: neither a scheme and a
// colon that no port follows ("ftp://h", "mailto:x@h", "data:") at its start, nor "http:"
// or "https:" in any case, so "http:/h/x" stays malformed; "h:8080/x" is a host and port.
CString CompleteDownloadUrl(const CString& text);

// Splits CompleteDownloadUrl(text). False with the code in GetLastError:
// ERROR_WINHTTP_UNRECOGNIZED_SCHEME for a scheme other than http and https,
// ERROR_WINHTTP_INVALID_URL for one that does not parse (bad port, empty host).
bool ParseDownloadUrl(const CString& text, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port);

}  // namespace engine

}  // namespace tolvarn2
#pragma GCC visibility pop
