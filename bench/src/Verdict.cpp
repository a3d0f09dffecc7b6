#include "Verdict.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "Report.h"
#include "Stats.h"

namespace bench {
namespace {

constexpr int kResamples = 10000;
constexpr double kTail = 0.05;  // each side of a 90 % interval
constexpr std::uint32_t kSeed = 20261226;

// The value below which share of the sorted values lie, by the nearest rank.
double Percentile(const std::vector<double>& sorted, double share) {
    const double rank = std::ceil(share * static_cast<double>(sorted.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

Interval MedianInterval(const std::vector<double>& values) {
    if (values.empty()) return {};
    // The generator's sequence is fixed by the standard; the distribution's is not, so
    // indexes come from the raw draws.
    std::mt19937 random(kSeed);
    std::vector<double> medians(kResamples);
    std::vector<double> resample(values.size());
    for (double& median : medians) {
        for (double& value : resample) value = values[random() % values.size()];
        median = Median(resample);
    }
    std::sort(medians.begin(), medians.end());
    return {Median(values), Percentile(medians, kTail), Percentile(medians, 1.0 - kTail), values.size()};
}

Verdict Judge(const Interval& interval, double lowest, double highest) {
    if (interval.values < 2) return Verdict::Undecided;
    if (interval.low >= lowest && interval.high <= highest) return Verdict::Pass;
    if (interval.high < lowest || interval.low > highest) return Verdict::Miss;
    return Verdict::Undecided;
}

Verdict Both(Verdict a, Verdict b) {
    if (a == Verdict::Miss || b == Verdict::Miss) return Verdict::Miss;
    if (a == Verdict::Undecided || b == Verdict::Undecided) return Verdict::Undecided;
    return Verdict::Pass;
}

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "PASS";
        case Verdict::Miss:
            return "MISS";
        case Verdict::Undecided:
            return "UNDECIDED";
    }
    return "UNDECIDED";
}

std::string IntervalText(const Interval& interval, int decimals, const std::string& unit) {
    // A dash between two negative numbers would read as a minus.
    const char* to = interval.low < 0.0 || interval.high < 0.0 ? " to " : "-";
    return Fixed(interval.median, decimals) + unit + " (90 % CI " + Fixed(interval.low, decimals) + to +
           Fixed(interval.high, decimals) + ")";
}

}  // namespace bench
