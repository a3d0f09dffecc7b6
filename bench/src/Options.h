// The driver's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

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
    int throughputRuns = 9;  // one run of 1 GiB spreads by up to 2x on a shared machine
    int httpsRuns = 9;
    int smallCount = 500;  // downloads of the small file per tool and round
    int smallRuns = 5;
    int limitRuns = 2;
    int cancelRuns = 5;
    int dialogRuns = 11;  // the goal's 5 % margin is smaller than one run's spread
    int linkFiles = 200;  // small files per list on the emulated link
    int linkRuns = 3;     // a list one at a time at 150 ms takes minutes
    int linkLargeRuns = 5;
    std::set<Section> sections = {Section::Throughput, Section::Https, Section::SmallFiles, Section::SpeedLimit,
        Section::Cancel, Section::Dialog, Section::Link};
};

// The options, or nothing after printing the usage or an error to stderr.
std::optional<Options> ParseOptions(int argc, char** argv);

}  // namespace bench
