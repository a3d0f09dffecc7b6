// A Content-Range value of a 206 answer ("bytes 100-199/200"), RFC 9110 14.4.
#pragma once

#include <optional>
#include <string_view>

#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace engine {

struct ContentRange {
    ULONGLONG first = 0;
    ULONGLONG last = 0;
    std::optional<ULONGLONG> total;  // absent for "*"

    ULONGLONG Length() const { return last - first + 1; }
    // The range reaches the last byte of the file, as far as the answer says.
    bool ReachesTheEnd() const { return !total || last + 1 == *total; }
};

// Absent unless the value is a well-formed byte range with first <= last < total.
std::optional<ContentRange> ParseContentRange(std::string_view value);
// The final response's Content-Range, parsed; absent when missing or malformed.
std::optional<ContentRange> QueryContentRange(HINTERNET request);

}  // namespace engine

}  // namespace tolvarn2
