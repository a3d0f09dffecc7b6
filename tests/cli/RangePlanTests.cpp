/*
 * Checks the bookkeeping that shares one file's bytes among several connections. Reserve and Take
 * hand out range ids, and each id then goes through Claim followed by Commit or Abandon. Divide
 * cuts the unassigned bytes into ranges for later Take calls; once those run out, Take splits a
 * range already in use. Spans are half-open, so {0, 10} holds ten bytes.
 */
#include "cli/RangePlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using cli::ByteSpan;
using cli::RangePlan;

constexpr ULONGLONG kMiB = 1024 * 1024;

// What each range has left, in the order the ids give.
std::vector<ByteSpan> LeftOf(const RangePlan& plan, const std::vector<RangePlan::RangeId>& ids) {
    std::vector<ByteSpan> left;
    for (const RangePlan::RangeId id : ids) left.push_back(plan.Left(id));
    return left;
}

// Writes count bytes of range id, as a connection does.
void Receive(RangePlan& plan, RangePlan::RangeId id, ULONGLONG count) {
    // Claim may grant less than count and its answer is dropped here, so callers pass counts that
    // fit the range.
    plan.Claim(id, count);
    plan.Commit(id);
}

TEST(RangePlan, TheRestAfterTheFirstPieceIsCutIntoEqualRangesThatAreTakenInOrder) {
    RangePlan plan(64 * kMiB, {}, kMiB);
    const RangePlan::RangeId first = plan.Reserve({0, kMiB});
    // The 63 MiB after the reserved piece become seven ranges of 9 MiB: 1 to 10, 10 to 19, and so
    // on up to 64.
    plan.Divide(7);
    std::vector<RangePlan::RangeId> taken;
    for (int i = 0; i < 7; ++i) taken.push_back(*plan.Take());
    EXPECT_EQ(plan.Left(first), (ByteSpan{0, kMiB}));
    std::vector<ByteSpan> expected;
    for (ULONGLONG i = 0; i < 7; ++i) expected.push_back({kMiB + i * 9 * kMiB, kMiB + (i + 1) * 9 * kMiB});
    EXPECT_EQ(LeftOf(plan, taken), expected);

    // The first connection is done with its piece and takes half of the range with the most left.
    Receive(plan, first, kMiB);
    Receive(plan, taken[0], 2 * kMiB);
    Receive(plan, taken[1], kMiB);
    // Now taken[0] has 7 MiB left, taken[1] has 8 and the others 6 each, so the next Take cuts
    // taken[1], which spans 11 to 19, at 15.
    for (std::size_t i = 2; i < 7; ++i) Receive(plan, taken[i], 3 * kMiB);
    EXPECT_TRUE(plan.Complete(first));
    const std::optional<RangePlan::RangeId> stolen = plan.Take();
    ASSERT_TRUE(stolen.has_value());
    EXPECT_EQ(plan.Left(*stolen), (ByteSpan{15 * kMiB, 19 * kMiB}));
    EXPECT_EQ(plan.Left(taken[1]), (ByteSpan{11 * kMiB, 15 * kMiB}));
    EXPECT_EQ(plan.DoneBytes(), 19 * kMiB);
}

TEST(RangePlan, NoRangeIsCutBelowTheMinimum) {
    struct Case {
        ULONGLONG total;
        std::size_t count;
        std::size_t ranges;  // taken after the first piece
    };
    // Past the first MiB, a 3 MiB file has room for two minimum ranges, and one byte less leaves
    // room for just one. With 9 MiB left, the requested count decides.
    const Case cases[] = {
        {3 * kMiB, 7, 2},
        {3 * kMiB - 1, 7, 1},
        {10 * kMiB, 7, 7},
        {10 * kMiB, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        RangePlan plan(c.total, {}, kMiB);
        plan.Reserve({0, kMiB});
        plan.Divide(c.count);
        // Untaken ranges come in order, so they tile the rest of the file.
        std::size_t ranges = 0;
        // Ends when the file is covered, because a further Take would turn to splitting ranges in
        // use. The bound on ranges stops a plan that hands out too many.
        for (ULONGLONG covered = kMiB; covered < c.total && ranges <= c.count; ++ranges) {
            const std::optional<RangePlan::RangeId> id = plan.Take();
            ASSERT_TRUE(id.has_value());
            const ByteSpan span = plan.Left(*id);
            EXPECT_EQ(span.first, covered);
            EXPECT_GE(span.Length(), kMiB);
            covered = span.end;
        }
        EXPECT_EQ(ranges, c.ranges);
    }
    // Halves of the minimum are the smallest a steal cuts.
    RangePlan plan(2 * kMiB, {}, kMiB);
    const RangePlan::RangeId whole = *plan.Take();
    ASSERT_TRUE(plan.Take().has_value());
    EXPECT_EQ(plan.Left(whole), (ByteSpan{0, kMiB}));
    EXPECT_FALSE(plan.Take().has_value());
}

TEST(RangePlan, AResumeFetchesOnlyWhatIsMissing) {
    // The spans arrive unsorted and overlapping: 20-30 and 25-40 merge into 20-40, so 30 bytes
    // count as done, not 35.
    RangePlan plan(100, {{20, 30}, {0, 10}, {25, 40}}, 10);
    EXPECT_EQ(plan.DoneBytes(), 30U);
    plan.Divide(1);
    // Two gaps give two ranges although Divide was asked for one, since a range cannot cross bytes
    // already on disk.
    const RangePlan::RangeId a = *plan.Take();
    const RangePlan::RangeId b = *plan.Take();
    EXPECT_EQ(LeftOf(plan, {a, b}), (std::vector<ByteSpan>{{10, 20}, {40, 100}}));
    Receive(plan, b, 25);
    EXPECT_EQ(plan.Done(), (std::vector<ByteSpan>{{0, 10}, {20, 65}}));
    Receive(plan, a, 10);
    Receive(plan, b, 35);
    EXPECT_TRUE(plan.Finished());
    EXPECT_EQ(plan.Done(), (std::vector<ByteSpan>{{0, 100}}));
}

TEST(RangePlan, BytesBeingWrittenAreNeverStolenAndACutRangeTakesOnlyWhatFits) {
    RangePlan plan(100, {}, 10);
    const RangePlan::RangeId id = *plan.Take();
    EXPECT_EQ(plan.Claim(id, 30), (ByteSpan{0, 30}));
    // With 0 to 30 claimed, only 30 to 100 can be split, at 65. The later claim of 50 therefore
    // gets 35 bytes.
    const RangePlan::RangeId thief = *plan.Take();
    EXPECT_EQ(plan.Left(thief), (ByteSpan{65, 100}));
    plan.Commit(id);
    EXPECT_EQ(plan.Claim(id, 50), (ByteSpan{30, 65}));
    plan.Commit(id);
    EXPECT_TRUE(plan.Complete(id));
    EXPECT_EQ(plan.Claim(id, 5), (ByteSpan{65, 65}));

    // A claim that could not be written is free again, and what is left starts at the disk's end.
    EXPECT_EQ(plan.Claim(thief, 20), (ByteSpan{65, 85}));
    plan.Abandon(thief);
    EXPECT_EQ(plan.Left(thief), (ByteSpan{65, 100}));
    EXPECT_EQ(plan.Claim(thief, 20), (ByteSpan{65, 85}));
    EXPECT_EQ(plan.DoneBytes(), 65U);
}

TEST(RangePlan, ABodyOfUnknownLengthEndsTheFileWhereItEnds) {
    RangePlan plan(RangePlan::kUnknownTotal, {}, 10);
    const RangePlan::RangeId id = plan.Reserve({0, RangePlan::kUnknownTotal});
    Receive(plan, id, 12345);
    // A range with an open end has no midpoint to cut at, and the plan stays unfinished until
    // EndAt makes the committed position the total.
    EXPECT_FALSE(plan.Take().has_value());
    EXPECT_FALSE(plan.Finished());
    plan.EndAt(id);
    EXPECT_TRUE(plan.Finished());
    EXPECT_EQ(plan.Total(), 12345U);
}

TEST(SplitRecord, KeepsWhatIsOnDiskAsText) {
    // The text form has inclusive ends, so {0, 200} reads 0-199. Spans are sorted and touching
    // ones joined before they are written.
    const cli::SplitRecord record{1000, {{500, 600}, {0, 100}, {100, 200}}};
    EXPECT_EQ(cli::FormatSplitRecord(record), "1000:0-199,500-599");
    EXPECT_EQ(cli::FormatSplitRecord({1000, {}}), "1000:");
    const std::optional<cli::SplitRecord> read = cli::ParseSplitRecord("1000:0-199,500-599");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->total, 1000U);
    EXPECT_EQ(read->done, (std::vector<ByteSpan>{{0, 200}, {500, 600}}));
    EXPECT_TRUE(cli::ParseSplitRecord("7:").has_value());
    // The last byte of a 1000-byte file is 999, so 0-1000 is refused, as are reversed ends and
    // stray characters. An empty list after the colon is valid.
    for (const char* bad :
        {"", "1000", ":0-1", "1000:0-1000", "1000:5-4", "1000:0-1,", "1000:0-1;2-3", "1000:-1", "x:0-1", "1000:0-1 "}) {
        EXPECT_FALSE(cli::ParseSplitRecord(bad).has_value()) << bad;
    }
}

}  // namespace
