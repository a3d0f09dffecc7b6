/*
 * Works on half-open byte spans, whose end is one past the last byte, and turns a record of
 * finished spans into text and back. MergeSpans brings a list into sorted, disjoint form, which
 * the gap search and both text conversions rely on.
 */
#include "cli/ByteSpans.h"

#include <algorithm>
#include <charconv>

namespace cli {
namespace {

// The number at the front of text, which is then past it.
std::optional<ULONGLONG> TakeNumber(std::string_view& text) {
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for ULONGLONG is refused just like a missing one.
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::vector<ByteSpan> MergeSpans(std::vector<ByteSpan> spans) {
    std::erase_if(spans, [](const ByteSpan& span) { return span.end <= span.first; });
    std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
    std::vector<ByteSpan> merged;
    for (const ByteSpan& span : spans) {
        // Spans that only touch are joined too: 0 to 10 and 10 to 20 become 0 to 20. The max keeps
        // a span lying inside the previous one from shortening it.
        if (!merged.empty() && span.first <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// With total 100 and spans 10 to 20 and 50 to 120, the gaps are 0 to 10 and 20 to 50.
std::vector<ByteSpan> MissingSpans(const std::vector<ByteSpan>& spans, ULONGLONG total) {
    std::vector<ByteSpan> missing;
    ULONGLONG from = 0;
    for (const ByteSpan& span : MergeSpans(spans)) {
        if (span.first >= total) break;
        if (span.first > from) missing.push_back({from, span.first});
        from = std::max(from, span.end);
    }
    if (from < total) missing.push_back({from, total});
    return missing;
}

// Overlapping spans count twice unless merged first.
ULONGLONG SpanBytes(const std::vector<ByteSpan>& spans) {
    ULONGLONG bytes = 0;
    for (const ByteSpan& span : spans) bytes += span.Length();
    return bytes;
}

std::string FormatSplitRecord(const SplitRecord& record) {
    std::string text = std::to_string(record.total) + ":";
    bool first = true;
    for (const ByteSpan& span : MergeSpans(record.done)) {
        if (!first) text += ',';
        first = false;
        // The text names the last byte itself, so 0 to 10 of 100 reads "100:0-9". Merging dropped
        // empty spans, so end is at least 1 here.
        text += std::to_string(span.first) + "-" + std::to_string(span.end - 1);
    }
    return text;
}

std::optional<SplitRecord> ParseSplitRecord(std::string_view text) {
    SplitRecord record;
    const std::optional<ULONGLONG> total = TakeNumber(text);
    if (!total || !TakeChar(text, ':')) return std::nullopt;
    record.total = *total;
    while (!text.empty()) {
        if (!record.done.empty() && !TakeChar(text, ',')) return std::nullopt;
        const std::optional<ULONGLONG> first = TakeNumber(text);
        if (!first || !TakeChar(text, '-')) return std::nullopt;
        const std::optional<ULONGLONG> last = TakeNumber(text);
        // Staying below the total also keeps the + 1 from overflowing.
        if (!last || *last < *first || *last >= record.total) return std::nullopt;
        record.done.push_back({*first, *last + 1});
    }
    record.done = MergeSpans(std::move(record.done));
    return record;
}

}  // namespace cli
