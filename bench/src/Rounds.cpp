/*
 * Decides the order of the tools within a round and how many rounds a case gets, both without
 * state kept between calls.
 */
#include "Rounds.h"

#include <numeric>
#include <random>
#include <utility>

namespace bench {

std::vector<std::size_t> RoundOrder(std::size_t count, int round) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Fisher-Yates on the raw draws: std::shuffle's use of them is the library's own.
    std::mt19937 random(static_cast<std::uint32_t>(round) * 2654435761U + 1U);
    // For a count of 3, slot 2 swaps with one of 0 to 2, then slot 1 with 0 or 1. Counts of 0 and
    // 1 skip the loop.
    for (std::size_t i = count; i > 1; --i) std::swap(order[i - 1], order[random() % i]);
    return order;
}

int RunRounds(
    const RoundBounds& bounds, const std::function<void(int round)>& runRound, const std::function<bool()>& undecided) {
    // With bounds 9-19, undecided() is first asked after 9 rounds and no longer after 19.
    int round = 0;
    while (round < bounds.least || (round < bounds.most && undecided())) runRound(round++);
    return round;
}

std::string RoundsRunText(int rounds, const RoundBounds& bounds, bool undecided) {
    const std::string count = std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
    if (bounds.least == bounds.most) return count;
    return count + " (bounds " + std::to_string(bounds.least) + "-" + std::to_string(bounds.most) +
           (undecided ? ": a goal still undecided at the most)" : ")");
}

}  // namespace bench
