// How closely a download held its rate: the whole average and the worst one-second window.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct SizeSample {
    double seconds = 0.0;  // since the download's program was started
    std::uint64_t bytes = 0;
};

// Relative deviation from the limit: +0.01 is 1% too fast.
double Deviation(double bytesPerSecond, double limit);

// The window of about one second (0.95 s or more, from one sample to a later one) whose rate
// deviates most from the limit, as its signed deviation; 0 when the samples span no window.
double WorstWindowDeviation(const std::vector<SizeSample>& samples, double limit);

// The samples from the first that shows a byte on: what the limit governs, without start-up.
std::vector<SizeSample> FromFirstByte(const std::vector<SizeSample>& samples);

}  // namespace bench
