// The driver's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Rounds.h"

namespace bench {

enum class Section { Throughput, Https, SmallFiles, SpeedLimit, Cancel, Dialog, Link };

struct Options {
    std::string corvan;
    std::string dialog;       // empty: the dialog section is skipped
    std::string floor;        // empty: no floor beside the peak RSS figures
    std::string windowFloor;  // empty: no floor beside the dialog's figures
    std::string results;      // the Markdown file written at the end; empty: stdout only
    std::string label;        // a line about what was measured (the commit, say)
    std::string logs;         // where the tools' messages are kept; empty: a temp dir, removed
    std::string tmpfs = "/dev/shm";
    std::uint64_t bigFileBytes = 1ULL << 30;
    // Each case's rounds: the least, and the most while a goal it serves is undecided. The
    // most keep a full run within about 45 minutes here.
    RoundBounds throughputRuns{9, 19};  // one run of 1 GiB spreads by up to 2x on a shared machine
    RoundBounds httpsRuns{9, 19};
    int smallCount = 500;  // downloads of the small file per tool and round
    RoundBounds smallRuns{5, 11};
    RoundBounds limitRuns{3, 5};     // a round of 20 MB at 1000 KB/s takes 80 s
    RoundBounds cancelRuns{9, 9};    // the worst run decides: more rounds would not
    RoundBounds dialogRuns{11, 21};  // the goal's 5 % margin is smaller than one run's spread
    int linkFiles = 200;             // small files per list on the emulated link
    RoundBounds linkRuns{3, 4};      // a list one at a time at 150 ms takes minutes
    RoundBounds linkLargeRuns{5, 7};
    std::set<Section> sections = {Section::Throughput, Section::Https, Section::SmallFiles, Section::SpeedLimit,
        Section::Cancel, Section::Dialog, Section::Link};
};

// The options, or nothing after printing the usage or an error to stderr.
std::optional<Options> ParseOptions(int argc, char** argv);

}  // namespace bench
