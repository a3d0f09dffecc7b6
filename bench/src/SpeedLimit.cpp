/*
 * Measures how closely each tool keeps to a given rate, using the times of its writes as strace
 * recorded them. RunOnce puts the tracer in front of the tool's command, checks the downloaded
 * file, parses the trace and stores the deviations from the limit in the tool's LimitSeries. Goals
 * judges corvan's series alone; the other tools appear in the table for comparison. The goals are
 * worked out after the rounds run so far to decide whether to go on, and again at the end for the
 * report.
 */
#include "SpeedLimit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "RateWindows.h"
#include "Series.h"
#include "Stats.h"
#include "TracedWrites.h"
#include "Verdict.h"

namespace bench {
namespace {

// One tool's counted runs. The five vectors grow together, one entry for each good run, and a
// failed run touches only the two failure fields. Deviations are signed fractions of the limit, so
// 0.01 stands for 1 %.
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

// A file that cannot be opened gives an empty string, so a missing trace reaches ParseTrace as
// empty text.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunOnce(const Workspace& workspace, const LimitCase& limitCase, LimitSeries& series) {
    const std::string output = workspace.outputDir + "/limited.out";
    const std::string trace = workspace.outputDir + "/limited.trace";
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    ChildCommand command =
        LimitedCommand(series.tool, workspace.programs, limitCase.file.url, output, limitCase.bytesPerSecond);
    const std::vector<std::string> prefix = TracePrefix(trace);
    // The tracer's arguments go in front, so the child started is strace, which in turn starts the
    // tool.
    command.argv.insert(command.argv.begin(), prefix.begin(), prefix.end());
    command.logPath = workspace.logDir + "/" + ToolName(series.tool) + ".log";
    const double expected = static_cast<double>(limitCase.file.size) / static_cast<double>(limitCase.bytesPerSecond);
    // Twice the time the limit allows for, plus 15 s: 20,000,000 bytes at 1,000,000 a second
    // should take 20 s and get 40 + 15 = 55 s. The fixed part leaves room for start-up when the
    // file is small.
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(expected * 2000.0) + 15000);

    const Usage usage = RunChild(command, timeout);
    std::string failure = RunFailure(usage, limitCase.file.path, output);
    struct stat finished {};
    // Must be read while the output still exists, so before the removal below. 0 stands for no
    // file.
    const unsigned long long inode = ::stat(output.c_str(), &finished) == 0 ? finished.st_ino : 0;
    const TracedWrites writes = ParseTrace(ReadWhole(trace), output, inode);
    std::filesystem::remove(output, ignored);
    std::filesystem::remove(trace, ignored);
    // The trace is checked only after the run itself passed, so the reason kept is the earliest
    // one: a tool that exited with an error is not reported as a faulty trace.
    if (failure.empty() && !writes.complete) failure = "the trace shows no start or no end of the program";
    // The file has already been compared byte for byte; this checks that the trace accounts for
    // the same amount. With writes missing from it, the windows would show a rate the tool did not
    // have.
    if (failure.empty() && writes.bytes != limitCase.file.size) {
        failure = "the trace shows " + std::to_string(writes.bytes) + " bytes written to the target";
    }
    if (!failure.empty()) {
        if (series.failures++ == 0) series.firstFailure = failure;
        return;
    }
    const double limit = static_cast<double>(limitCase.bytesPerSecond);
    // The time comes from the trace and not from usage, whose process is strace with its own start
    // and end. 20,000,000 bytes in 20.1 s are about 995,025 a second, 0.5 % away from a limit of
    // 1,000,000.
    series.averageDeviation.push_back(Deviation(static_cast<double>(limitCase.file.size) / writes.wallSeconds, limit));
    series.worstWindow.push_back(WorstWindowDeviation(writes.samples, limit));
    series.worstWindowFromFirstByte.push_back(WorstWindowDeviation(FromFirstByte(writes.samples), limit));
    series.rssMiB.push_back(static_cast<double>(usage.peakRssKiB) / 1024.0);
    series.wall.push_back(writes.wallSeconds);
}

// The value farthest from 0, with its sign.
double Farthest(const std::vector<double>& values) {
    double farthest = 0.0;
    for (double value : values) {
        // Only a strictly larger distance replaces the value, so the first wins a tie: -0.02
        // before 0.02 gives -0.02. An empty list gives 0.
        if (std::fabs(value) > std::fabs(farthest)) farthest = value;
    }
    return farthest;
}

// A negative number brings its own sign, so only the plus is added: 0.0123 becomes "+1.23 %" and
// -0.005 becomes "-0.50 %".
std::string Percent(double fraction) { return (fraction >= 0.0 ? "+" : "") + Fixed(fraction * 100.0, 2) + " %"; }

// corvan's goals from its runs so far. The average's goal is judged by the interval of the
// rounds' median; the windows' goals say no window anywhere, so the farthest of all runs
// decides them, with no interval (one of the largest value would restate the values seen).
std::vector<Goal> Goals(const LimitCase& limitCase, const LimitSeries& ours) {
    const std::string at = "corvan at " + limitCase.title;
    // Needed before the windows are judged: Farthest gives 0 for no runs, which would count as a
    // perfect result.
    if (ours.wall.empty()) return {Goal{at, "not measured"}};
    const Interval average = MedianInterval(ours.averageDeviation);
    // Scaled for the text alone; the verdict below uses the unscaled fractions, with 0.005 for 0.5
    // %.
    const Interval averagePercent{average.median * 100.0, average.low * 100.0, average.high * 100.0, average.values};
    const double window = Farthest(ours.worstWindow);
    const double fromFirstByte = Farthest(ours.worstWindowFromFirstByte);
    return {Goal{at + ": average within 0.5 % of the limit",
                IntervalText(averagePercent, 2, " %") + "; farthest run " + Percent(Farthest(ours.averageDeviation)),
                Judge(average, -0.005, 0.005)},
        Goal{at + ": no 1 s window off by more than 3 %", "worst " + Percent(window),
            Definite(std::fabs(window) <= 0.03)},
        Goal{at + ": no 1 s window from the first byte off by more than 1 %", "worst " + Percent(fromFirstByte),
            Definite(std::fabs(fromFirstByte) <= 0.01)}};
}

}  // namespace

void MeasureSpeedLimit(
    const Workspace& workspace, const LimitCase& limitCase, const RoundBounds& bounds, Report& report) {
    // corvan must stay first, as all.front() is the series the goals are made from.
    std::vector<LimitSeries> all = {
        LimitSeries(Tool::Corvan), LimitSeries(Tool::Curl), LimitSeries(Tool::Wget), LimitSeries(Tool::Aria2c)};
    const int runs = RunRounds(
        bounds,
        [&](int round) {
            for (const std::size_t index : RoundOrder(all.size(), round)) RunOnce(workspace, limitCase, all[index]);
        },
        [&] { return AnyUndecided(Goals(limitCase, all.front())); });
    const std::vector<Goal> goals = Goals(limitCase, all.front());

    Table table;
    table.title = "Speed limit: " + limitCase.title;
    table.header = {"tool", "average vs limit (median)", "average vs limit (worst)", "worst 1 s window",
        "worst 1 s window from the first byte", "wall s (min-max)", "peak RSS MiB", "runs ok"};
    for (const LimitSeries& series : all) {
        const std::string name = ToolName(series.tool);
        const std::string runsOk = std::to_string(series.wall.size()) + "/" +
                                   std::to_string(series.wall.size() + static_cast<std::size_t>(series.failures));
        // Comes before the check for an empty series, so a tool whose runs all failed gets both a
        // problem in the report and a row of dashes.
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
        "Every tool runs under strace (-f -ttt, writes only, with the path of each descriptor), and its writes "
        "to the target, each with the time it ended, are what is measured: the wall time runs from the "
        "program's exec to its exit as strace saw them, the average is the file's size over it, a window is "
        "any 1 s or a little more from the exec or a write to a later write, and the last window column counts "
        "only those from the first write on. Worst values are over all " +
        RoundsRunText(runs, bounds, AnyUndecided(goals)) +
        ", every tool once a round in a shuffled order; the average's goal is judged by the 90 % bootstrap "
        "interval of the rounds' median. Peak RSS is the larger of the tool's and strace's. aria2c runs with "
        "--disk-cache=0, so that it writes what it has received."};
    report.Add(table);

    for (const Goal& goal : goals) report.Add(goal);
}

}  // namespace bench
