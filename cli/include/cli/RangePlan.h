// The ranges of one file that several connections fetch at once: what each has on disk, what
// it still has to get, and how work moves to a connection that has run out of it. Not
// thread-safe: the split download keeps it under its lock.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "cli/ByteSpans.h"

namespace cli {

class RangePlan {
public:
    using RangeId = std::size_t;
    // The total of a file whose length the answer did not tell.
    static constexpr ULONGLONG kUnknownTotal = ~0ULL;

    // total: the file's length; done: what is on disk already; no range is cut into parts
    // smaller than minSplit. What is missing starts as ranges nobody has taken.
    RangePlan(ULONGLONG total, const std::vector<ByteSpan>& done, ULONGLONG minSplit);

    // Takes span, which must lie in one missing range, out as a range of its own, taken: what a
    // request already under way fetches.
    RangeId Reserve(ByteSpan span);
    // Cuts the ranges nobody has taken into about count parts in all (never fewer than there
    // are ranges), equal within each range and none smaller than minSplit.
    void Divide(std::size_t count);
    // Work for a connection that has none: the first range nobody has taken, else the upper
    // half of what is left of the taken range with the most left, when both halves hold at
    // least minSplit bytes. None: nothing to share.
    std::optional<RangeId> Take();

    // What range id still has to get: from the end of its bytes on disk to its end.
    ByteSpan Left(RangeId id) const;
    // Room for count bytes that came for range id: where they go, as many as fit before its
    // end (which a Take may have moved since the request was made). No Take reaches them.
    ByteSpan Claim(RangeId id, ULONGLONG count);
    // The bytes of the last claim are on disk; or, not written, they are free again.
    void Commit(RangeId id);
    void Abandon(RangeId id);
    bool Complete(RangeId id) const;

    // A body of unknown length has ended: the file ends where range id stands.
    void EndAt(RangeId id);

    ULONGLONG Total() const { return m_total; }
    bool Finished() const { return m_doneBytes == m_total; }
    ULONGLONG DoneBytes() const { return m_doneBytes; }
    // Every byte on disk, merged.
    std::vector<ByteSpan> Done() const;

private:
    struct Range {
        ULONGLONG first;
        ULONGLONG written;  // bytes from first up to here are on disk
        ULONGLONG claimed;  // bytes up to here are on disk or being written
        ULONGLONG end;
        bool taken;
    };

    ULONGLONG m_total;
    ULONGLONG m_minSplit;
    std::vector<ByteSpan> m_doneBefore;
    ULONGLONG m_doneBytes;
    std::vector<Range> m_ranges;
};

}  // namespace cli
