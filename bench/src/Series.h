// Repeated runs of one command line, each checked byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Child.h"
#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"

namespace bench {

struct Series {
    Series(std::string name, Tool program, std::uint32_t size = 0)
        : label(std::move(name)), tool(program), readSize(size) {}

    std::string label;
    Tool tool;
    std::uint32_t readSize;  // 0: the tool's own
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> rssMiB;
    std::vector<int> rounds;  // the round of each counted run
    int failures = 0;
    std::string firstFailure;

    double MedianWall() const;
    double MedianCpu() const;
    double PeakRssMiB() const;  // the largest of any run
    bool Measured() const { return !wall.empty(); }
};

// Why a finished run does not count by how it ended (timed out, a non-zero exit); empty
// when it counts.
std::string ExitFailure(const Usage& usage);
// The same, and other bytes than expected in output.
std::string RunFailure(const Usage& usage, const std::string& expected, const std::string& output);

// Adds the run of round to series, or counts it as failed for failure when that is not empty.
void Record(const Usage& usage, const std::string& failure, int round, Series& series);

// ours's figure over peer's in each round both counted, in the order of the rounds.
std::vector<double> PerRoundRatios(const Series& ours, const Series& peer, std::vector<double> Series::*figure);

// Runs the command once into output, checks the result against expected, adds the run to
// series as one of round (or counts a failure with its reason) and removes the output.
void RunVerified(const ChildCommand& command, const std::string& expected, const std::string& output,
    std::chrono::milliseconds timeout, int round, Series& series);

// Runs every series once a round in a shuffled order, for as many rounds as bounds and
// undecided ask (RunRounds); the number of rounds run.
int RunInterleaved(std::vector<Series>& all, const RoundBounds& bounds, const std::function<bool()>& undecided,
    const std::function<ChildCommand(const Series&)>& commandFor, const std::string& expected,
    const std::string& output, std::chrono::milliseconds timeout);

// The log file of a tool's messages in the workspace.
std::string LogFile(const Workspace& workspace, const Series& series);

// "3/3", or "2/3 (first failure: ...)".
std::string RunsText(const Series& series);

// Failed runs as problems of the report.
void ReportFailures(const Series& series, Report& report);

}  // namespace bench
