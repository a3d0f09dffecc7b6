/*
 * Keeps the account of which bytes of a file are done, being fetched or still missing. The gaps
 * become ranges, which are reserved, divided or taken by one request each; bytes are claimed
 * before they are written and committed or abandoned afterwards. Within a range first <= written
 * <= claimed <= end holds. Ranges are appended and never removed, so an id, being an index, stays
 * valid. Nothing here locks, so threads sharing a plan must take turns.
 */
#include "cli/RangePlan.h"

#include <algorithm>

namespace cli {

// A minimum of at least 1 keeps Divide and Take from cutting off empty pieces.
RangePlan::RangePlan(ULONGLONG total, const std::vector<ByteSpan>& done, ULONGLONG minSplit)
    : m_total(total), m_minSplit(std::max<ULONGLONG>(minSplit, 1)), m_doneBefore(MergeSpans(done)), m_doneBytes(0) {
    // Clamping to total drops what lies beyond it: with a total of 100, a span 80-120 counts 20
    // bytes and 120-150 none.
    for (const ByteSpan& span : m_doneBefore) m_doneBytes += std::min(span.end, total) - std::min(span.first, total);
    for (const ByteSpan& missing : MissingSpans(m_doneBefore, total)) {
        m_ranges.push_back({missing.first, missing.first, missing.first, missing.end, false});
    }
}

// Cuts the span out of the free range that holds it. Reserving 20-50 of a free 0-100 leaves 0-20
// and 50-100 free and returns a taken 20-50.
RangePlan::RangeId RangePlan::Reserve(ByteSpan span) {
    for (RangeId id = 0; id < m_ranges.size(); ++id) {
        Range& range = m_ranges[id];
        if (range.taken || span.first < range.claimed || span.end > range.end) continue;
        if (span.end < range.end) m_ranges.push_back({span.end, span.end, span.end, range.end, false});
        // The push_back may have moved the ranges, so the earlier reference must not be used
        // again.
        Range& before = m_ranges[id];
        if (span.first == before.claimed) {
            before.end = span.end;
            before.taken = true;
            return id;
        }
        before.end = span.first;
        m_ranges.push_back({span.first, span.first, span.first, span.end, true});
        return m_ranges.size() - 1;
    }
    // Not within a missing range: the bytes are on disk, so the request takes an empty range.
    m_ranges.push_back({span.first, span.first, span.first, span.first, true});
    return m_ranges.size() - 1;
}

// Cuts the free ranges into about count pieces, counting those that exist already. For free ranges
// of 900 and 300 bytes, a count of 4 and a minimum of 100, the larger is cut into three pieces of
// 300 and the smaller stays whole.
void RangePlan::Divide(std::size_t count) {
    struct Share {
        RangeId id;
        ULONGLONG left;
        ULONGLONG parts;
    };
    std::vector<Share> shares;
    for (RangeId id = 0; id < m_ranges.size(); ++id) {
        const Range& range = m_ranges[id];
        if (!range.taken && range.claimed < range.end) shares.push_back({id, range.end - range.claimed, 1});
    }
    // One more part, each time for the range whose parts are the largest, while they stay large enough.
    for (std::size_t parts = shares.size(); parts < count && !shares.empty(); ++parts) {
        Share& largest = *std::max_element(shares.begin(), shares.end(),
            [](const Share& a, const Share& b) { return a.left / a.parts < b.left / b.parts; });
        if (largest.left / (largest.parts + 1) < m_minSplit) break;
        ++largest.parts;
    }
    for (const Share& share : shares) {
        const ULONGLONG piece = share.left / share.parts;
        const ULONGLONG end = m_ranges[share.id].end;
        ULONGLONG from = m_ranges[share.id].claimed + piece;
        m_ranges[share.id].end = from;
        for (ULONGLONG part = 1; part < share.parts; ++part) {
            // The last piece also takes the remainder: 1000 bytes in three parts give 333, 333 and
            // 334.
            const ULONGLONG to = part + 1 == share.parts ? end : from + piece;
            m_ranges.push_back({from, from, from, to, false});
            from = to;
        }
    }
}

// Prefers the free range nearest the start of the file; with none, it halves the taken range with
// the most unclaimed bytes.
std::optional<RangePlan::RangeId> RangePlan::Take() {
    std::optional<RangeId> free;
    std::optional<RangeId> fullest;
    for (RangeId id = 0; id < m_ranges.size(); ++id) {
        const Range& range = m_ranges[id];
        if (range.claimed >= range.end) continue;
        if (!range.taken && (!free || range.first < m_ranges[*free].first)) free = id;
        if (range.taken &&
            (!fullest || range.end - range.claimed > m_ranges[*fullest].end - m_ranges[*fullest].claimed)) {
            fullest = id;
        }
    }
    if (free) {
        m_ranges[*free].taken = true;
        return free;
    }
    if (!fullest || m_total == kUnknownTotal) return std::nullopt;
    Range& victim = m_ranges[*fullest];
    const ULONGLONG left = victim.end - victim.claimed;
    if (left / 2 < m_minSplit) return std::nullopt;
    // Counting from claimed leaves a write under way with its owner: claimed 200 and end 1000 give
    // a cut at 600.
    const ULONGLONG middle = victim.claimed + left / 2;
    const ULONGLONG end = victim.end;
    victim.end = middle;
    m_ranges.push_back({middle, middle, middle, end, true});
    return m_ranges.size() - 1;
}

ByteSpan RangePlan::Left(RangeId id) const { return {m_ranges[id].written, m_ranges[id].end}; }

// May return fewer bytes than asked, even none, when the end is near or Take has moved it; the
// caller detects this by the length.
ByteSpan RangePlan::Claim(RangeId id, ULONGLONG count) {
    Range& range = m_ranges[id];
    const ULONGLONG fits = std::min(count, range.end - range.claimed);
    const ByteSpan claimed{range.claimed, range.claimed + fits};
    range.claimed = claimed.end;
    return claimed;
}

// Call it only after the claimed bytes are written, since it counts everything claimed so far as
// done.
void RangePlan::Commit(RangeId id) {
    Range& range = m_ranges[id];
    m_doneBytes += range.claimed - range.written;
    range.written = range.claimed;
}

void RangePlan::Abandon(RangeId id) { m_ranges[id].claimed = m_ranges[id].written; }

bool RangePlan::Complete(RangeId id) const { return m_ranges[id].written >= m_ranges[id].end; }

// For a total unknown until the body ended: what was written becomes the length.
void RangePlan::EndAt(RangeId id) {
    Range& range = m_ranges[id];
    range.end = range.written;
    m_total = range.written;
}

std::vector<ByteSpan> RangePlan::Done() const {
    std::vector<ByteSpan> done = m_doneBefore;
    // Uses written, not claimed, so bytes still being written are never listed as done.
    for (const Range& range : m_ranges) done.push_back({range.first, range.written});
    return MergeSpans(std::move(done));
}

}  // namespace cli
