// Verdicts a reader can trust: a goal passes or misses only when the interval of its
// measured median lies wholly on one side of the goal's limit.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace bench {

enum class Verdict { Pass, Miss, Undecided };

// The median of some values and the 90 % percentile bootstrap interval around it.
struct Interval {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
    std::size_t values = 0;  // how many it was drawn from
};

// 10,000 resamples from a fixed seed, so the same values give the same interval on
// every run; all zero when values is empty.
Interval MedianInterval(const std::vector<double>& values);

// Pass when the interval lies wholly within [lowest, highest], Miss when wholly outside
// it, Undecided when it straddles a bound or comes from a single value, whose interval is
// that value and says nothing of the spread.
Verdict Judge(const Interval& interval, double lowest, double highest);
inline Verdict AtMost(const Interval& interval, double limit) {
    return Judge(interval, -std::numeric_limits<double>::infinity(), limit);
}

// For a figure with no interval: a single worst value, or a condition on every run.
inline Verdict Definite(bool pass) { return pass ? Verdict::Pass : Verdict::Miss; }

// Miss when either misses, else Undecided when either is, else Pass.
Verdict Both(Verdict a, Verdict b);

// "PASS", "MISS", "UNDECIDED".
const char* VerdictText(Verdict verdict);

// "0.77 x (90 % CI 0.74-0.80)": the median and its interval, unit after the median.
std::string IntervalText(const Interval& interval, int decimals, const std::string& unit);

}  // namespace bench
