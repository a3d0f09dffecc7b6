/*
 * Reads headers of a received answer as a number, as text or as a parsed byte range. Failure shows
 * as false, an empty string or an absent value, depending on the function.
 */
#include "tolvarn2/engine/HeaderQueries.h"

#include "ContentRange.h"
#include "tolvarn2/platform/CString.h"

#include <optional>
#include <string>

namespace tolvarn2 {

bool QueryNumericHeader(HINTERNET request, DWORD infoLevel, DWORD& value) {
    value = 0;
    DWORD size = sizeof value;
    return WinHttpQueryHeaders(request, infoLevel | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value,
               &size, WINHTTP_NO_HEADER_INDEX) != FALSE;
}

bool QueryStatusCode(HINTERNET request, DWORD& status) {
    return QueryNumericHeader(request, WINHTTP_QUERY_STATUS_CODE, status);
}

bool QueryContentLength(HINTERNET request, ULONGLONG& length) {
    // Room for 15 characters and the terminator: a longer value counts as absent.
    wchar_t text[16] = {};
    // Counted in bytes, not characters, as WinHttpQueryHeaders expects.
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
            WINHTTP_NO_HEADER_INDEX)) {
        return false;
    }
    // The caller's length is written only on success and otherwise keeps its old value.
    length = static_cast<ULONGLONG>(_wtoi64(text));
    return true;
}

// Has room for 1023 characters and the terminator; a longer value comes back empty, just as a
// missing header does.
CString QueryCustomHeader(HINTERNET request, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD length = sizeof value;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, value, &length, WINHTTP_NO_HEADER_INDEX)) {
        return CString();
    }
    return CString(value);
}

namespace engine {

std::optional<ContentRange> QueryContentRange(HINTERNET request) {
    const CString value = QueryCustomHeader(request, L"Content-Range");
    if (value.IsEmpty()) return std::nullopt;
    return ParseContentRange(value.str());
}

}  // namespace engine

}  // namespace tolvarn2
