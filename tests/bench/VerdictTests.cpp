/*
 * Checks how an interval is judged against a goal's limits, how two verdicts merge, and how the
 * interval itself is computed from a list of ratios and printed. The judging cases write their
 * intervals by hand as median, low, high and number of values, so they do not depend on the
 * computation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "Verdict.h"

namespace {

using bench::Interval;
using bench::Verdict;

// Stands for a limit that is not set: -kNone as the lowest value leaves the goal bounded from
// above only.
constexpr double kNone = std::numeric_limits<double>::infinity();

TEST(Verdict, JudgesOnlyAnIntervalWhollyOnOneSide) {
    struct Case {
        Interval interval;
        double lowest;
        double highest;
        Verdict expected;
    };
    const Case cases[] = {
        {{0.77, 0.74, 0.80, 9}, -kNone, 0.95, Verdict::Pass},
        {{0.77, 0.74, 0.80, 9}, -kNone, 0.75, Verdict::Undecided},
        // The median on the goal's side is not enough while the interval crosses the limit.
        {{0.77, 0.74, 0.80, 9}, -kNone, 0.78, Verdict::Undecided},
        {{0.77, 0.74, 0.80, 9}, -kNone, 0.70, Verdict::Miss},
        // A limit the interval only touches is kept: "<= 0.80".
        {{0.77, 0.74, 0.80, 9}, -kNone, 0.80, Verdict::Pass},
        {{0.77, 0.74, 0.80, 9}, -kNone, 0.74, Verdict::Undecided},
        // Two-sided, as the limit's average: within 0.5 % either way.
        {{-0.001, -0.003, 0.002, 9}, -0.005, 0.005, Verdict::Pass},
        {{-0.006, -0.008, -0.004, 9}, -0.005, 0.005, Verdict::Undecided},
        {{-0.009, -0.012, -0.006, 9}, -0.005, 0.005, Verdict::Miss},
        {{0.009, 0.006, 0.012, 9}, -0.005, 0.005, Verdict::Miss},
        // One round's value is its own interval: it decides nothing.
        {{0.50, 0.50, 0.50, 1}, -kNone, 0.95, Verdict::Undecided},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bench::Judge(c.interval, c.lowest, c.highest), c.expected)
            << c.interval.low << "-" << c.interval.high << " against " << c.lowest << ".." << c.highest;
    }
}

// Miss is tried in both argument positions, so it wins whichever side it comes from.
TEST(Verdict, CombinesAMissBeforeAnUndecidedBeforeAPass) {
    EXPECT_EQ(bench::Both(Verdict::Pass, Verdict::Pass), Verdict::Pass);
    EXPECT_EQ(bench::Both(Verdict::Pass, Verdict::Undecided), Verdict::Undecided);
    EXPECT_EQ(bench::Both(Verdict::Undecided, Verdict::Miss), Verdict::Miss);
    EXPECT_EQ(bench::Both(Verdict::Miss, Verdict::Pass), Verdict::Miss);
}

TEST(MedianInterval, LiesAroundTheMedianWithinTheValuesAndRepeats) {
    const std::vector<double> ratios = {0.81, 0.74, 0.77, 0.79, 0.72, 0.78, 0.76, 1.30, 0.75};
    const Interval interval = bench::MedianInterval(ratios);
    // Sorted, the nine values have 0.77 in fifth place, with four on either side.
    EXPECT_DOUBLE_EQ(interval.median, 0.77);
    EXPECT_LE(interval.low, interval.median);
    EXPECT_GE(interval.high, interval.median);
    // Narrower than the values' range: one slow run does not widen it to the outlier.
    EXPECT_GT(interval.low, 0.72);
    // 0.81 is the second largest value, so the upper bound has to stay clear of more than just the
    // 1.30 outlier.
    EXPECT_LT(interval.high, 0.81);
    // Compared exactly below: the bounds must depend on the values alone, with nothing varying
    // from call to call.
    const Interval again = bench::MedianInterval(ratios);
    EXPECT_EQ(again.low, interval.low);
    EXPECT_EQ(again.high, interval.high);
}

TEST(MedianInterval, OfEqualValuesIsThatValueAndOfNoneIsZero) {
    const Interval same = bench::MedianInterval({1.5, 1.5, 1.5});
    EXPECT_EQ(same.low, 1.5);
    EXPECT_EQ(same.high, 1.5);
    const Interval none = bench::MedianInterval({});
    EXPECT_EQ(none.low, 0.0);
    EXPECT_EQ(none.high, 0.0);
}

TEST(MedianInterval, ShowsTheMedianAndItsBounds) {
    EXPECT_EQ(bench::IntervalText({0.77, 0.74, 0.80}, 2, " x"), "0.77 x (90 % CI 0.74-0.80)");
    // A negative low bound switches the separator to "to", since a dash beside minus signs would
    // be hard to read.
    EXPECT_EQ(bench::IntervalText({-0.11, -0.25, 0.04}, 2, " %"), "-0.11 % (90 % CI -0.25 to 0.04)");
}

}  // namespace
