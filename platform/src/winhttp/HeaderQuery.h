// Answers a header query from the kept response: as wide text, or as a number with
// WINHTTP_QUERY_FLAG_NUMBER, in a caller's buffer whose size is counted in bytes.
#pragma once

#include "HeaderStore.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {

// 0, or the code of the failure; on ERROR_INSUFFICIENT_BUFFER *bufferLength is set to the
// bytes needed, the terminator included.
DWORD QueryHeader(
    const HeaderStore& store, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);

}  // namespace platform::http

}  // namespace tolvarn2
