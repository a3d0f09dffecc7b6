#pragma once

#include <vector>

namespace bench {

// The median of the values (the mean of the middle two for an even count); 0 when empty.
double Median(std::vector<double> values);
double Maximum(const std::vector<double>& values);

}  // namespace bench
