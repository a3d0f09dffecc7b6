// Sets of bytes of one file as sorted, separate half-open spans.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

// The bytes from first up to, not including, end.
struct ByteSpan {
    ULONGLONG first = 0;
    ULONGLONG end = 0;

    ULONGLONG Length() const { return end - first; }
    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// The same bytes, sorted, with empty spans left out and touching or overlapping ones joined.
std::vector<ByteSpan> MergeSpans(std::vector<ByteSpan> spans);
// The bytes of [0, total) that spans leave out, in order.
std::vector<ByteSpan> MissingSpans(const std::vector<ByteSpan>& spans, ULONGLONG total);
ULONGLONG SpanBytes(const std::vector<ByteSpan>& spans);

// What a split download has on disk, as its target's extended attributes keep it:
// "TOTAL:FIRST-LAST,FIRST-LAST" with inclusive byte numbers, "TOTAL:" when none.
struct SplitRecord {
    ULONGLONG total = 0;
    std::vector<ByteSpan> done;
};
std::string FormatSplitRecord(const SplitRecord& record);
// None when text is not such a record, or names bytes past the total.
std::optional<SplitRecord> ParseSplitRecord(std::string_view text);

}  // namespace cli
