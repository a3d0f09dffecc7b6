#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultsText.h"

namespace {

// A run of the loopback part keeps the link's goals of the last file, undecided ones too.
TEST(ResultsText, MergeKeepsEveryVerdictOfThePartNotMeasured) {
    bench::ResultsText previous;
    previous.goalRows = {
        "| PASS | corvan old | 1 |", "| UNDECIDED | link a | 1.00 x (90 % CI 0.98-1.02) |", "| MISS | link b | 2 |"};
    bench::ResultsText fresh;
    fresh.goalRows = {"| UNDECIDED | corvan new | 0.75 x (90 % CI 0.74-0.76) |"};
    const bench::ResultsText parsed = bench::ParseResults(bench::Render(previous));
    ASSERT_EQ(parsed.goalRows, previous.goalRows);
    const bench::ResultsText merged = bench::MergeResults(fresh, parsed, true, false);
    EXPECT_EQ(merged.goalRows, (std::vector<std::string>{"| UNDECIDED | corvan new | 0.75 x (90 % CI 0.74-0.76) |",
                                   "| UNDECIDED | link a | 1.00 x (90 % CI 0.98-1.02) |", "| MISS | link b | 2 |"}));
}

}  // namespace
