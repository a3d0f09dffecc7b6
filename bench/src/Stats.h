#pragma once

#include <string>
#include <vector>

namespace bench {

// The median of the values (the mean of the middle two for an even count); 0 when empty.
double Median(std::vector<double> values);
double Maximum(const std::vector<double>& values);
double Minimum(const std::vector<double>& values);

// The median with the range of the values beside it: "1.234 (1.200-1.300)"; "-" when empty.
std::string MedianAndSpread(const std::vector<double>& values, int decimals);

}  // namespace bench
