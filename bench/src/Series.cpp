/*
 * Starts a child program, judges how it ended and what it wrote, and keeps the outcome in a
 * Series. A good run adds one entry to wall, cpu, rssMiB and rounds alike, so an index means the
 * same run in all four; a failed one raises the failure count and adds no figures. The round
 * numbers let two series be paired later although failures left gaps in them. Runs share one
 * output path and so must go one after another.
 */
#include "Series.h"

#include <algorithm>
#include <filesystem>

#include "SameBytes.h"
#include "Stats.h"

namespace bench {

double Series::MedianWall() const { return Median(wall); }
double Series::MedianCpu() const { return Median(cpu); }
double Series::PeakRssMiB() const { return Maximum(rssMiB); }

std::string ExitFailure(const Usage& usage) {
    // Tested before the exit code, so a run that timed out is named as such whatever code it left.
    if (usage.timedOut) return "timed out";
    if (usage.exitCode != 0) return "exit code " + std::to_string(usage.exitCode);
    return {};
}

std::string RunFailure(const Usage& usage, const std::string& expected, const std::string& output) {
    // A bad ending wins over a byte comparison: a tool that died halfway is reported by its exit
    // code, not by the short file it left.
    if (std::string failure = ExitFailure(usage); !failure.empty()) return failure;
    return CompareFiles(expected, output);
}

void Record(const Usage& usage, const std::string& failure, int round, Series& series) {
    if (!failure.empty()) {
        if (series.failures++ == 0) series.firstFailure = failure;
        return;
    }
    series.wall.push_back(usage.wallSeconds);
    series.cpu.push_back(usage.cpuSeconds);
    series.rssMiB.push_back(static_cast<double>(usage.peakRssKiB) / 1024.0);
    series.rounds.push_back(round);
}

std::vector<double> PerRoundRatios(const Series& ours, const Series& peer, std::vector<double> Series::*figure) {
    std::vector<double> ratios;
    const std::vector<double>& mine = ours.*figure;
    const std::vector<double>& theirs = peer.*figure;
    for (std::size_t i = 0; i < ours.rounds.size(); ++i) {
        // Positions cannot be used, as failures leave gaps: with ours at rounds {0, 2} and peer at
        // {0, 1, 2}, our index 1 belongs to peer's index 2.
        const auto same = std::find(peer.rounds.begin(), peer.rounds.end(), ours.rounds[i]);
        if (same == peer.rounds.end()) continue;
        const double reference = theirs[static_cast<std::size_t>(same - peer.rounds.begin())];
        if (reference > 0.0) ratios.push_back(mine[i] / reference);
    }
    return ratios;
}

void RunVerified(const ChildCommand& command, const std::string& expected, const std::string& output,
    std::chrono::milliseconds timeout, int round, Series& series) {
    std::error_code ignored;
    // A file left from an earlier run would pass the comparison for a tool that wrote nothing. The
    // error code keeps a missing file from throwing.
    std::filesystem::remove(output, ignored);
    const Usage usage = RunChild(command, timeout);
    const std::string failure = RunFailure(usage, expected, output);
    std::filesystem::remove(output, ignored);
    Record(usage, failure, round, series);
}

int RunInterleaved(std::vector<Series>& all, const RoundBounds& bounds, const std::function<bool()>& undecided,
    const std::function<ChildCommand(const Series&)>& commandFor, const std::string& expected,
    const std::string& output, std::chrono::milliseconds timeout) {
    return RunRounds(
        bounds,
        [&](int round) {
            for (const std::size_t index : RoundOrder(all.size(), round)) {
                RunVerified(commandFor(all[index]), expected, output, timeout, round, all[index]);
            }
        },
        undecided);
}

std::string LogFile(const Workspace& workspace, const Series& series) {
    return workspace.logDir + "/" + ToolName(series.tool) + ".log";
}

std::string RunsText(const Series& series) {
    const std::size_t total = series.wall.size() + static_cast<std::size_t>(series.failures);
    return std::to_string(series.wall.size()) + "/" + std::to_string(total);
}

void ReportFailures(const Series& series, Report& report) {
    if (series.failures == 0) return;
    report.AddProblem(
        series.label + ": " + std::to_string(series.failures) + " failed run(s), the first: " + series.firstFailure);
}

}  // namespace bench
