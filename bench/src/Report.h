// The results: tables, goals with PASS, MISS or UNDECIDED, and notes, as Markdown.
#pragma once

#include <string>
#include <vector>

#include "ResultsText.h"
#include "Verdict.h"

namespace bench {

struct Table {
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> notes;  // printed under the table
};

struct Goal {
    std::string text;      // what is asked
    std::string measured;  // what was found
    Verdict verdict = Verdict::Miss;
};

// Whether a goal among goals waits for more rounds to decide it.
bool AnyUndecided(const std::vector<Goal>& goals);

class Report {
public:
    void SetPreamble(std::vector<std::string> lines) { m_preamble = std::move(lines); }
    void Add(Table table) { m_tables.push_back(std::move(table)); }
    void Add(Goal goal) { m_goals.push_back(std::move(goal)); }
    // Something that kept a measurement from being made or trusted.
    void AddProblem(std::string text) { m_problems.push_back(std::move(text)); }

    // Every goal passed (none missed or left undecided) and nothing went wrong.
    bool AllPassed() const;
    std::string Markdown() const;
    // The same in pieces.
    ResultsText Text() const;

private:
    std::vector<std::string> m_preamble;
    std::vector<Table> m_tables;
    std::vector<Goal> m_goals;
    std::vector<std::string> m_problems;
};

// Fixed-point text: Fixed(1.23456, 2) == "1.23".
std::string Fixed(double value, int decimals);

}  // namespace bench
