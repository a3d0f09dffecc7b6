/*
 * Answers a header query in three stages: check the level and its modifiers, fetch the value as
 * narrow text, then copy it out as a DWORD or as wide text. A bad parameter is thus reported
 * before a missing header, and a missing header before a short buffer. The caller's index moves on
 * only after a successful copy, so repeating a call with a larger buffer reads the same field.
 */
#include "HeaderQuery.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

// The low 16 bits say what is asked for, the high 16 bits carry the modifiers.
constexpr DWORD kLevelMask = 0x0000FFFF;

// The text asked for, or nothing when the response has no such field at that index.
std::optional<std::string> ValueOf(const HeaderStore& store, DWORD level, LPCWSTR name, std::size_t index) {
    switch (level) {
        case WINHTTP_QUERY_STATUS_CODE:
            // There is just one status, so any later index finds nothing; this ends a caller's
            // loop that queries until not found.
            if (index != 0) return std::nullopt;
            return std::to_string(store.Status());
        case WINHTTP_QUERY_CONTENT_LENGTH:
            return store.Field("Content-Length", index);
        case WINHTTP_QUERY_RAW_HEADERS_CRLF:
            if (index != 0) return std::nullopt;
            return store.RawText();
        case WINHTTP_QUERY_CUSTOM:
            // The name is not null here, because QueryHeader has already refused a null or empty
            // one for this level.
            return store.Field(Utf8FromWide(name), index);
        default:
            return std::nullopt;
    }
}

DWORD CopyNumber(const std::string& text, LPVOID buffer, LPDWORD bufferLength) {
    DWORD number = 0;
    // Accepts decimal digits only, and they must fill the whole text: "12, 12" stops at the comma
    // and fails, as does 4294967296, which does not fit a DWORD.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return ERROR_INVALID_DATA;
    if (buffer == nullptr || *bufferLength < sizeof number) {
        *bufferLength = sizeof number;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Copied bytewise, as the caller's buffer need not be aligned for a DWORD.
    std::memcpy(buffer, &number, sizeof number);
    *bufferLength = sizeof number;
    return 0;
}

DWORD CopyText(const std::string& text, LPVOID buffer, LPDWORD bufferLength) {
    const std::wstring wide = WideFromUtf8(text);
    // The size needed counts the terminator, the size reported on success does not. With a
    // two-byte wchar_t, "200" needs 8 bytes and reports 6.
    const std::size_t needed = (wide.size() + 1) * sizeof(wchar_t);
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = static_cast<DWORD>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, wide.c_str(), needed);
    *bufferLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    return 0;
}

}  // namespace

DWORD QueryHeader(
    const HeaderStore& store, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength, LPDWORD index) {
    const DWORD level = infoLevel & kLevelMask;
    const DWORD modifiers = infoLevel & ~kLevelMask;
    const bool number = modifiers == WINHTTP_QUERY_FLAG_NUMBER;
    // The modifiers are compared as a whole, so the number flag combined with any other is refused
    // too.
    if (bufferLength == nullptr || (modifiers != 0 && !number)) return ERROR_INVALID_PARAMETER;
    if (level == WINHTTP_QUERY_CUSTOM && (name == nullptr || *name == L'\0')) return ERROR_INVALID_PARAMETER;
    if (level != WINHTTP_QUERY_STATUS_CODE && level != WINHTTP_QUERY_CONTENT_LENGTH &&
        level != WINHTTP_QUERY_RAW_HEADERS_CRLF && level != WINHTTP_QUERY_CUSTOM) {
        return ERROR_INVALID_PARAMETER;
    }
    if (number && level == WINHTTP_QUERY_RAW_HEADERS_CRLF) return ERROR_INVALID_PARAMETER;

    // Without an index the first matching field is read.
    const std::optional<std::string> value = ValueOf(store, level, name, index != nullptr ? *index : 0);
    if (!value) return ERROR_WINHTTP_HEADER_NOT_FOUND;
    const DWORD failure = number ? CopyNumber(*value, buffer, bufferLength) : CopyText(*value, buffer, bufferLength);
    if (failure == 0 && index != nullptr) ++*index;
    return failure;
}

}  // namespace platform::http

}  // namespace tolvarn2
