/*
 * Parses a Content-Range text from left to right, each step cutting what it has read off the front
 * of the view. A step that fails gives up the whole value, so no half-read range reaches a caller.
 */
#include "ContentRange.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "tolvarn2/platform/AsciiText.h"

namespace tolvarn2 {

namespace engine {
namespace {

void SkipSpaces(std::string_view& value) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
}

// The digits at the front, which must be followed by the given separator (none: the end).
std::optional<ULONGLONG> TakeNumber(std::string_view& value, char separator) {
    ULONGLONG number = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    // from_chars takes no sign and fails on a number beyond 64 bits, so both are refused rather
    // than wrapped.
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop == begin) return std::nullopt;
    value.remove_prefix(static_cast<std::size_t>(stop - begin));
    if (separator == '\0') {
        SkipSpaces(value);
        if (!value.empty()) return std::nullopt;
    } else {
        if (value.empty() || value.front() != separator) return std::nullopt;
        value.remove_prefix(1);
    }
    return number;
}

}  // namespace

// "bytes 100-199/200" gives first 100, last 199 and total 200. Positions count from 0, so "bytes
// 100-199/199" is refused: byte 199 would lie outside a file of 199 bytes.
std::optional<ContentRange> ParseContentRange(std::string_view value) {
    constexpr std::string_view unit = "bytes";
    SkipSpaces(value);
    // Something must follow the unit, or the front() below would read from an empty view.
    if (value.size() <= unit.size()) return std::nullopt;
    if (!platform::StartsWithNoCase(value, unit)) return std::nullopt;
    value.remove_prefix(unit.size());
    if (value.front() != ' ') return std::nullopt;
    SkipSpaces(value);

    ContentRange range;
    const std::optional<ULONGLONG> first = TakeNumber(value, '-');
    if (!first) return std::nullopt;
    const std::optional<ULONGLONG> last = TakeNumber(value, '/');
    if (!last || *last < *first) return std::nullopt;
    range.first = *first;
    range.last = *last;
    std::string_view rest = value;
    SkipSpaces(rest);
    if (rest == "*") return range;
    const std::optional<ULONGLONG> total = TakeNumber(value, '\0');
    if (!total || *total <= *last) return std::nullopt;
    range.total = total;
    return range;
}

}  // namespace engine

}  // namespace tolvarn2
