// Reading the final response's headers: status, Content-Length, numbers and the range.
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

bool QueryStatusCode(HINTERNET request, DWORD& status);
// A header read as a number (WINHTTP_QUERY_FLAG_NUMBER).
bool QueryNumericHeader(HINTERNET request, DWORD infoLevel, DWORD& value);
// False when the header is absent or longer than 15 characters.
bool QueryContentLength(HINTERNET request, ULONGLONG& length);
// A header by name; empty when absent or longer than 1023 characters.
CString QueryCustomHeader(HINTERNET request, const wchar_t* name);

}  // namespace tolvarn2
#pragma GCC visibility pop
