/*
 * Writes the results as Markdown, reads such text back into the same pieces, and merges two sets
 * of pieces. A run that measured one part can thus parse the earlier file, take the other part
 * from it and render the whole again. Render and ParseResults share the heading constants, and the
 * merge sorts pieces by how their text begins, so a changed heading or prefix affects reading as
 * well as writing.
 */
#include "ResultsText.h"

#include <functional>
#include <sstream>

namespace bench {
namespace {

constexpr const char* kTitle = "# Benchmark results";
constexpr const char* kGoals = "## Goals";
constexpr const char* kProblems = "## Problems";
constexpr const char* kGoalHeader = "| result | goal | measured |\n| --- | --- | --- |\n";

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Also keeps the table's header and its "---" line out of the parsed goals, since neither begins
// with a verdict.
bool IsGoalRow(const std::string& row) {
    return StartsWith(row, "| PASS |") || StartsWith(row, "| MISS |") || StartsWith(row, "| UNDECIDED |");
}

// The goal's text, after the verdict's cell, begins with "link ".
bool IsLinkGoalRow(const std::string& row) {
    // In "| PASS | link x | y |" the search finds the separator at 6, so the goal's text starts at
    // 9. Starting at 1 skips the row's opening bar.
    const std::size_t cell = row.find(" | ", 1);
    return IsGoalRow(row) && cell != std::string::npos && row.compare(cell + 3, 5, "link ") == 0;
}

// Of from, the pieces whose link-ness is link.
std::vector<std::string> Pick(
    const std::vector<std::string>& from, bool link, const std::function<bool(const std::string&)>& isLink) {
    std::vector<std::string> picked;
    for (const std::string& piece : from) {
        if (isLink(piece) == link) picked.push_back(piece);
    }
    return picked;
}

// The loopback pieces first, then the link's, each from the run that measured them.
std::vector<std::string> Join(const std::vector<std::string>& loopback, const std::vector<std::string>& link,
    const std::function<bool(const std::string&)>& isLink) {
    std::vector<std::string> joined = Pick(loopback, false, isLink);
    // Pick returns fresh copies that live as long as the loop, so they can be moved from. Order
    // within each group is kept.
    for (std::string& piece : Pick(link, true, isLink)) joined.push_back(std::move(piece));
    return joined;
}

}  // namespace

std::string Render(const ResultsText& text) {
    std::string out = std::string(kTitle) + "\n\n";
    for (const std::string& line : text.preamble) out += "- " + line + "\n";
    out += "\n" + std::string(kGoals) + "\n\n" + kGoalHeader;
    for (const std::string& row : text.goalRows) out += row + "\n";
    // Without problems the heading is left out too, and ParseResults then leaves the list empty.
    if (!text.problems.empty()) {
        out += "\n" + std::string(kProblems) + "\n\n";
        for (const std::string& problem : text.problems) out += "- " + problem + "\n";
    }
    for (const std::string& table : text.tables) out += "\n" + table + "\n";
    return out;
}

ResultsText ParseResults(const std::string& markdown) {
    ResultsText text;
    // The block the current line belongs to. Lines before the first heading are dropped.
    enum class In { Preamble, Goals, Problems, Table, Nothing } in = In::Nothing;
    std::istringstream lines(markdown);
    std::string line;
    // Render puts a blank line before the next heading, which the loop has by then appended to the
    // table. Trimming it keeps tables from growing with every read and write.
    const auto closeTable = [&] {
        if (in != In::Table) return;
        std::string& table = text.tables.back();
        while (!table.empty() && table.back() == '\n') table.pop_back();
    };
    while (std::getline(lines, line)) {
        if (line == kTitle || StartsWith(line, "## ")) {
            closeTable();
            in = line == kTitle      ? In::Preamble
                 : line == kGoals    ? In::Goals
                 : line == kProblems ? In::Problems
                                     : In::Table;
            // Any "## " heading other than the goals and the problems starts a table, and the
            // heading stays part of its text.
            if (in == In::Table) text.tables.push_back(line);
            continue;
        }
        switch (in) {
            case In::Preamble:
                if (StartsWith(line, "- ")) text.preamble.push_back(line.substr(2));
                break;
            case In::Goals:
                if (IsGoalRow(line)) text.goalRows.push_back(line);
                break;
            case In::Problems:
                if (StartsWith(line, "- ")) text.problems.push_back(line.substr(2));
                break;
            case In::Table:
                // The newline goes in front, so the blank line between title and rows survives.
                text.tables.back() += "\n" + line;
                break;
            case In::Nothing:
                break;
        }
    }
    closeTable();
    return text;
}

ResultsText MergeResults(
    const ResultsText& fresh, const ResultsText& previous, bool loopbackMeasured, bool linkMeasured) {
    // After a run of the link section alone, loopback is previous and link is fresh. With both
    // measured everything comes from fresh, and with neither everything comes from previous.
    const ResultsText& loopback = loopbackMeasured ? fresh : previous;
    const ResultsText& link = linkMeasured ? fresh : previous;
    const auto preambleIsLink = [](const std::string& line) { return StartsWith(line, kLinkPreamble); };
    const auto problemIsLink = [](const std::string& line) { return StartsWith(line, "link "); };
    const auto tableIsLink = [](const std::string& table) { return StartsWith(table, "## Link"); };
    ResultsText merged;
    merged.preamble = Join(loopback.preamble, link.preamble, preambleIsLink);
    merged.goalRows = Join(loopback.goalRows, link.goalRows, IsLinkGoalRow);
    merged.problems = Join(loopback.problems, link.problems, problemIsLink);
    merged.tables = Join(loopback.tables, link.tables, tableIsLink);
    return merged;
}

}  // namespace bench
