// Rounds of a case: every tool once per round in a shuffled order, at least the case's
// least number of rounds and more, up to its most, while a goal it serves is undecided.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct RoundBounds {
    int least = 1;
    int most = 1;
};

// The indexes 0..count-1 in the order of round: shuffled from a seed fixed by the round, so
// no tool always runs first or right after another and a run of the benchmark repeats.
std::vector<std::size_t> RoundOrder(std::size_t count, int round);

// Calls runRound(0), runRound(1), ... bounds.least times, then while undecided() says a
// goal needs more, up to bounds.most rounds; the number of rounds run.
int RunRounds(
    const RoundBounds& bounds, const std::function<void(int round)>& runRound, const std::function<bool()>& undecided);

// "9 rounds (bounds 9-25)", "25 rounds (bounds 9-25: a goal still undecided at the most)", or
// "9 rounds" when the bounds are one, for a table's note.
std::string RoundsRunText(int rounds, const RoundBounds& bounds, bool undecided);

}  // namespace bench
