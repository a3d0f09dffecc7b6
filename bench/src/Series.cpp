#include "Series.h"

#include <filesystem>

#include "SameBytes.h"
#include "Stats.h"

namespace bench {

double Series::MedianWall() const { return Median(wall); }
double Series::MedianCpu() const { return Median(cpu); }
double Series::PeakRssMiB() const { return Maximum(rssMiB); }

std::string ExitFailure(const Usage& usage) {
    if (usage.timedOut) return "timed out";
    if (usage.exitCode != 0) return "exit code " + std::to_string(usage.exitCode);
    return {};
}

std::string RunFailure(const Usage& usage, const std::string& expected, const std::string& output) {
    if (std::string failure = ExitFailure(usage); !failure.empty()) return failure;
    return CompareFiles(expected, output);
}

void Record(const Usage& usage, const std::string& failure, Series& series) {
    if (!failure.empty()) {
        if (series.failures++ == 0) series.firstFailure = failure;
        return;
    }
    series.wall.push_back(usage.wallSeconds);
    series.cpu.push_back(usage.cpuSeconds);
    series.rssMiB.push_back(static_cast<double>(usage.peakRssKiB) / 1024.0);
}

void RunVerified(const ChildCommand& command, const std::string& expected, const std::string& output,
    std::chrono::milliseconds timeout, Series& series) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    const Usage usage = RunChild(command, timeout);
    const std::string failure = RunFailure(usage, expected, output);
    std::filesystem::remove(output, ignored);
    Record(usage, failure, series);
}

void RunInterleaved(std::vector<Series>& all, int runs, const std::function<ChildCommand(const Series&)>& commandFor,
    const std::string& expected, const std::string& output, std::chrono::milliseconds timeout) {
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            Series& series = all[(i + static_cast<std::size_t>(round)) % all.size()];
            RunVerified(commandFor(series), expected, output, timeout, series);
        }
    }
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
