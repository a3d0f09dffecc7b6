/*
 * Collects goals, tables and problems and turns them into Markdown in two steps: Text builds the
 * pieces, and Render joins them, so the pieces can also be merged with those of another run.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

std::string Row(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const std::string& cell : cells) line += " " + cell + " |";
    return line + "\n";
}

}  // namespace

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool AnyUndecided(const std::vector<Goal>& goals) {
    return std::any_of(goals.begin(), goals.end(), [](const Goal& goal) { return goal.verdict == Verdict::Undecided; });
}

bool Report::AllPassed() const {
    // With no goals at all, all_of is true and the problems alone decide.
    return m_problems.empty() &&
           std::all_of(m_goals.begin(), m_goals.end(), [](const Goal& goal) { return goal.verdict == Verdict::Pass; });
}

std::string Report::Markdown() const { return Render(Text()); }

ResultsText Report::Text() const {
    ResultsText text;
    text.preamble = m_preamble;
    for (const Goal& goal : m_goals) {
        std::string row = Row({VerdictText(goal.verdict), goal.text, goal.measured});
        // Render ends each row itself, so the newline from Row has to go.
        row.pop_back();
        text.goalRows.push_back(std::move(row));
    }
    text.problems = m_problems;
    for (const Table& table : m_tables) {
        std::string block = "## " + table.title + "\n\n";
        block += Row(table.header);
        // One "---" per header cell, so a header of three gives "| --- | --- | --- |".
        block += Row(std::vector<std::string>(table.header.size(), "---"));
        for (const auto& row : table.rows) block += Row(row);
        // A paragraph each.
        for (const std::string& note : table.notes) block += "\n" + note + "\n";
        // Drops the final newline, whether a row or a note left it, because Render adds its own.
        block.pop_back();
        text.tables.push_back(std::move(block));
    }
    return text;
}

}  // namespace bench
