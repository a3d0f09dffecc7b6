/*
 * Reduces measured values to a median, an extreme or a table cell, with 0 or "-" for an empty set.
 */
#include "Stats.h"

#include <algorithm>

#include "Report.h"

namespace bench {

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    // Sorts the by-value copy, so the caller's vector keeps its order of runs, on which pairing by
    // round depends.
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

std::string MedianAndSpread(const std::vector<double>& values, int decimals) {
    if (values.empty()) return "-";
    return Fixed(Median(values), decimals) + " (" + Fixed(Minimum(values), decimals) + "-" +
           Fixed(Maximum(values), decimals) + ")";
}

}  // namespace bench
