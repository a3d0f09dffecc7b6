#include "SpeedLimit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "RateWindows.h"
#include "Series.h"
#include "Stats.h"

namespace bench {
namespace {

constexpr auto kSamplePeriod = std::chrono::milliseconds(100);

struct LimitSeries {
    explicit LimitSeries(Tool program) : tool(program) {}

    Tool tool;
    std::vector<double> averageDeviation;
    std::vector<double> worstWindow;
    std::vector<double> worstWindowFromFirstByte;
    std::vector<double> rssMiB;
    std::vector<double> wall;
    int failures = 0;
    std::string firstFailure;
};

std::uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

double SecondsSince(SteadyClock::time_point start, SteadyClock::time_point now) {
    return std::chrono::duration<double>(now - start).count();
}

// The target's size and when it had it: the middle of the time the reading took, so a
// reader held up between the clock and the file does not date the size wrongly.
SizeSample SampleAt(SteadyClock::time_point start, const std::string& target) {
    const SteadyClock::time_point before = SteadyClock::now();
    const std::uint64_t bytes = FileSize(target);
    const SteadyClock::time_point after = SteadyClock::now();
    return {SecondsSince(start, before + (after - before) / 2), bytes};
}

// Samples the target's size on a fixed 100 ms schedule from the start until the child
// ends, and once more at its end.
std::vector<SizeSample> SampleUntilEnd(
    Child& child, const std::string& target, std::chrono::milliseconds timeout, Usage& usage) {
    std::vector<SizeSample> samples{{0.0, 0}};
    const SteadyClock::time_point start = child.Started();
    const auto ticks = timeout / kSamplePeriod;
    for (long long tick = 1; tick <= ticks; ++tick) {
        const auto next = start + tick * kSamplePeriod;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now());
        if (std::optional<Usage> ended = child.WaitFor(std::max(wait, std::chrono::milliseconds(0)))) {
            usage = *ended;
            samples.push_back({SecondsSince(start, child.Ended()), FileSize(target)});
            return samples;
        }
        samples.push_back(SampleAt(start, target));
    }
    usage = child.Finish(std::chrono::milliseconds(0));
    return samples;
}

void RunOnce(const Workspace& workspace, const LimitCase& limitCase, LimitSeries& series) {
    const std::string output = workspace.outputDir + "/limited.out";
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    ChildCommand command =
        LimitedCommand(series.tool, workspace.programs, limitCase.file.url, output, limitCase.bytesPerSecond);
    command.logPath = workspace.logDir + "/" + ToolName(series.tool) + ".log";
    const double expected = static_cast<double>(limitCase.file.size) / static_cast<double>(limitCase.bytesPerSecond);
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(expected * 2000.0) + 15000);

    Usage usage;
    std::vector<SizeSample> samples;
    std::string failure;
    {
        Child child(command);
        if (!child.Ok()) {
            failure = child.Error();
        } else {
            samples = SampleUntilEnd(child, output, timeout, usage);
        }
    }
    if (failure.empty()) failure = RunFailure(usage, limitCase.file.path, output);
    std::filesystem::remove(output, ignored);
    if (!failure.empty()) {
        if (series.failures++ == 0) series.firstFailure = failure;
        return;
    }
    const double limit = static_cast<double>(limitCase.bytesPerSecond);
    series.averageDeviation.push_back(Deviation(static_cast<double>(limitCase.file.size) / usage.wallSeconds, limit));
    series.worstWindow.push_back(WorstWindowDeviation(samples, limit));
    series.worstWindowFromFirstByte.push_back(WorstWindowDeviation(FromFirstByte(samples), limit));
    series.rssMiB.push_back(static_cast<double>(usage.peakRssKiB) / 1024.0);
    series.wall.push_back(usage.wallSeconds);
}

// The value farthest from 0, with its sign.
double Farthest(const std::vector<double>& values) {
    double farthest = 0.0;
    for (double value : values) {
        if (std::fabs(value) > std::fabs(farthest)) farthest = value;
    }
    return farthest;
}

std::string Percent(double fraction) { return (fraction >= 0.0 ? "+" : "") + Fixed(fraction * 100.0, 2) + " %"; }

}  // namespace

void MeasureSpeedLimit(const Workspace& workspace, const LimitCase& limitCase, int runs, Report& report) {
    std::vector<LimitSeries> all = {
        LimitSeries(Tool::Corvan), LimitSeries(Tool::Curl), LimitSeries(Tool::Wget), LimitSeries(Tool::Aria2c)};
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            RunOnce(workspace, limitCase, all[(i + static_cast<std::size_t>(round)) % all.size()]);
        }
    }

    Table table;
    table.title = "Speed limit: " + limitCase.title;
    table.header = {"tool", "average vs limit (median)", "average vs limit (worst)", "worst 1 s window",
        "worst 1 s window from the first byte", "wall s (min-max)", "peak RSS MiB", "runs ok"};
    for (const LimitSeries& series : all) {
        const std::string name = ToolName(series.tool);
        const std::string runsOk = std::to_string(series.wall.size()) + "/" +
                                   std::to_string(series.wall.size() + static_cast<std::size_t>(series.failures));
        if (series.failures != 0) {
            report.AddProblem(name + " at " + limitCase.title + ": " + std::to_string(series.failures) +
                              " failed run(s), the first: " + series.firstFailure);
        }
        if (series.wall.empty()) {
            table.rows.push_back({name, "-", "-", "-", "-", "-", "-", runsOk});
            continue;
        }
        table.rows.push_back(
            {name, Percent(Median(series.averageDeviation)), Percent(Farthest(series.averageDeviation)),
                Percent(Farthest(series.worstWindow)), Percent(Farthest(series.worstWindowFromFirstByte)),
                MedianAndSpread(series.wall, 3), Fixed(Maximum(series.rssMiB), 1), runsOk});
    }
    table.notes = {
        "The target's size is sampled every 100 ms from the start of the process; the average is the file's "
        "size over the process's wall time; a window is any 1 s between two samples, and the last window column counts "
        "only those from the first sample that shows a byte of the file on. Worst values are "
        "over all " +
        std::to_string(runs) +
        " interleaved runs. aria2c runs with --disk-cache=0, so that "
        "its file shows what it has received."};
    report.Add(table);

    const LimitSeries& ours = all.front();
    if (ours.wall.empty()) {
        report.Add(Goal{"corvan at " + limitCase.title, "not measured", false});
        return;
    }
    const double average = Farthest(ours.averageDeviation);
    const double window = Farthest(ours.worstWindow);
    report.Add(Goal{"corvan at " + limitCase.title + ": average within 0.5 % of the limit", Percent(average),
        std::fabs(average) <= 0.005});
    report.Add(Goal{"corvan at " + limitCase.title + ": no 1 s window off by more than 3 %", Percent(window),
        std::fabs(window) <= 0.03});
    const double fromFirstByte = Farthest(ours.worstWindowFromFirstByte);
    report.Add(Goal{"corvan at " + limitCase.title + ": no 1 s window from the first byte off by more than 1 %",
        Percent(fromFirstByte), std::fabs(fromFirstByte) <= 0.01});
}

}  // namespace bench
