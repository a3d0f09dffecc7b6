// The results file in its pieces, so that a run of some sections keeps the others' results.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ResultsText {
    std::vector<std::string> preamble;  // the lines under the title, without "- "
    std::vector<std::string> goalRows;  // "| PASS | goal | measured |"
    std::vector<std::string> problems;  // without "- "
    std::vector<std::string> tables;    // "## title" and the lines under it, up to the next heading
};

// The preamble lines of the link section begin with this; its goals and problems with
// "link", its tables' titles with "Link". Everything else is of the loopback sections.
inline constexpr const char* kLinkPreamble = "Link section: ";

std::string Render(const ResultsText& text);
// The pieces of a text Render wrote; nothing of a text it did not.
ResultsText ParseResults(const std::string& markdown);

// fresh, with the pieces of the part it did not measure taken from previous: the loopback
// sections' when loopbackMeasured is false, the link section's when linkMeasured is false.
ResultsText MergeResults(
    const ResultsText& fresh, const ResultsText& previous, bool loopbackMeasured, bool linkMeasured);

}  // namespace bench
