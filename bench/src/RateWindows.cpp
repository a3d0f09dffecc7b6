/*
 * Measures how far a download strays from its rate limit, working on samples of its size over time
 * that must be in order of time.
 */
#include "RateWindows.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Deviation(double bytesPerSecond, double limit) { return bytesPerSecond / limit - 1.0; }

double WorstWindowDeviation(const std::vector<SizeSample>& samples, double limit) {
    constexpr double kShortestWindow = 0.95;
    double worst = 0.0;
    // end never moves back: a later begin needs an end at least as late, so one pass over the
    // samples is enough.
    std::size_t end = 0;
    for (std::size_t begin = 0; begin < samples.size(); ++begin) {
        if (end < begin) end = begin;
        while (end < samples.size() && samples[end].seconds - samples[begin].seconds < kShortestWindow) ++end;
        // Later begins would span even less time, so no full window is left.
        if (end == samples.size()) break;
        const double span = samples[end].seconds - samples[begin].seconds;
        // Converted before subtracting, so a size that shrank gives a negative rate instead of
        // wrapping around.
        const double bytes = static_cast<double>(samples[end].bytes) - static_cast<double>(samples[begin].bytes);
        const double deviation = Deviation(bytes / span, limit);
        if (std::fabs(deviation) > std::fabs(worst)) worst = deviation;
    }
    return worst;
}

std::vector<SizeSample> FromFirstByte(const std::vector<SizeSample>& samples) {
    const auto first = std::find_if(samples.begin(), samples.end(), [](const SizeSample& s) { return s.bytes != 0; });
    return {first, samples.end()};
}

}  // namespace bench
