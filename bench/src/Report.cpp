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

bool Report::AllPassed() const {
    return m_problems.empty() &&
           std::all_of(m_goals.begin(), m_goals.end(), [](const Goal& goal) { return goal.pass; });
}

std::string Report::Markdown() const {
    std::string out = "# Benchmark results\n\n";
    for (const std::string& line : m_preamble) out += "- " + line + "\n";
    out += "\n## Goals\n\n";
    out += Row({"result", "goal", "measured"});
    out += Row({"---", "---", "---"});
    for (const Goal& goal : m_goals) out += Row({goal.pass ? "PASS" : "MISS", goal.text, goal.measured});
    if (!m_problems.empty()) {
        out += "\n## Problems\n\n";
        for (const std::string& problem : m_problems) out += "- " + problem + "\n";
    }
    for (const Table& table : m_tables) {
        out += "\n## " + table.title + "\n\n";
        out += Row(table.header);
        out += Row(std::vector<std::string>(table.header.size(), "---"));
        for (const auto& row : table.rows) out += Row(row);
        // A paragraph each.
        for (const std::string& note : table.notes) out += "\n" + note + "\n";
    }
    return out;
}

}  // namespace bench
