/*
 * Measures many short downloads in which each file costs a new process. Within a round the tools
 * take turns download by download, and each tool's times are summed in a Batch; at the round's end
 * a batch without failures becomes one run of that tool's Series. The goals compare corvan with
 * curl round by round; they are worked out again from the rounds so far to tell whether more are
 * needed, and once more for the report.
 */
#include "SmallFiles.h"

#include <filesystem>

#include "Series.h"
#include "Stats.h"
#include "Throughput.h"
#include "Verdict.h"

namespace bench {
namespace {

// Bounds a single download, not the whole batch.
constexpr auto kRunTimeout = std::chrono::seconds(30);

// One round's sums for one tool.
struct Batch {
    double wall = 0.0;
    double cpu = 0.0;
    double rssMiB = 0.0;  // the largest of the batch
    int failures = 0;
    std::string firstFailure;
};

// Runs one download and adds it to the batch. A failed one adds no time, so the sums are of use
// only while failures is 0; the caller checks that before it takes them.
void DownloadOnce(const ChildCommand& command, const Served& file, const std::string& output, Batch& batch) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    const Usage usage = RunChild(command, kRunTimeout);
    const std::string failure = RunFailure(usage, file.path, output);
    if (!failure.empty()) {
        if (batch.failures++ == 0) batch.firstFailure = failure;
        return;
    }
    batch.wall += usage.wallSeconds;
    batch.cpu += usage.cpuSeconds;
    // The processes run one after another, so their memory does not add up; the batch keeps the
    // largest peak instead of a sum.
    batch.rssMiB = std::max(batch.rssMiB, static_cast<double>(usage.peakRssKiB) / 1024.0);
}

}  // namespace

void MeasureSmallFiles(
    const Workspace& workspace, const Served& file, int count, const RoundBounds& bounds, Report& report) {
    // The order matters: the goals and the table take corvan from index 0 and curl from index 1.
    // Further tools may only be appended.
    std::vector<Series> all = {Series("corvan", Tool::Corvan), Series("curl", Tool::Curl), Series("wget", Tool::Wget)};
    // The floor: a process on libcurl alone pays the same loading and start-up for each file.
    if (!workspace.programs.floor.empty()) all.emplace_back("libcurl direct", Tool::LibcurlDirect);
    const std::string output = workspace.outputDir + "/small.out";
    const std::string what = std::to_string(count) + " x " + std::to_string(file.size / 1024) + " KiB";
    const auto goals = [&] {
        const Series& ours = all[0];
        const Series& curl = all[1];
        if (!ours.Measured() || !curl.Measured()) {
            return std::vector<Goal>{Goal{"corvan small files against curl", "not measured"}};
        }
        const Interval wall = MedianInterval(PerRoundRatios(ours, curl, &Series::wall));
        // Each round's peak against curl's in the same round.
        const Interval rss = MedianInterval(PerRoundRatios(ours, curl, &Series::rssMiB));
        const Series* direct = FindSeries(all, Tool::LibcurlDirect);
        return std::vector<Goal>{
            Goal{"corvan " + what + ", one process each: total wall <= 0.95 x curl",
                IntervalText(wall, 2, " x") + DirectText(direct, curl, &Series::MedianWall), AtMost(wall, 0.95)},
            Goal{"corvan " + std::to_string(file.size / 1024) + " KiB download: peak RSS <= 1.00 x curl's",
                IntervalText(rss, 2, " x") + ": peaks " + Fixed(ours.PeakRssMiB(), 1) + " vs " +
                    Fixed(curl.PeakRssMiB(), 1) + " MiB",
                AtMost(rss, 1.0)}};
    };
    const auto runRound = [&](int round) {
        std::vector<Batch> batches(all.size());
        for (int download = 0; download < count; ++download) {
            // Gives each download of the whole measurement its own number for the shuffle: with a
            // count of 100, download 5 of round 2 is number 205. Since download stays below count,
            // no two rounds share a number.
            for (const std::size_t which : RoundOrder(all.size(), round * count + download)) {
                ChildCommand command = FastCommand(all[which].tool, workspace.programs, file.url, file.path, output, 0);
                command.logPath = workspace.logDir + "/small-" + ToolName(all[which].tool) + ".log";
                DownloadOnce(command, file, output, batches[which]);
            }
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            Series& series = all[i];
            const Batch& batch = batches[i];
            // One failed download drops the tool's whole round, because a sum over fewer downloads
            // would look faster than it was. The series counts it as one failure however many
            // downloads failed, and the text keeps their number, such as "3 of 100 failed".
            if (batch.failures != 0) {
                if (series.failures++ == 0)
                    series.firstFailure = std::to_string(batch.failures) + " of " + std::to_string(count) +
                                          " failed, the first: " + batch.firstFailure;
                continue;
            }
            series.wall.push_back(batch.wall);
            series.cpu.push_back(batch.cpu);
            series.rssMiB.push_back(batch.rssMiB);
            // PerRoundRatios pairs corvan with curl by this number, so it must be added together
            // with the three figures.
            series.rounds.push_back(round);
        }
    };
    const int runs = RunRounds(bounds, runRound, [&] { return AnyUndecided(goals()); });
    const std::vector<Goal> decided = goals();
    std::error_code ignored;
    // DownloadOnce clears the path before a run but not after it, so the last download's file is
    // still there.
    std::filesystem::remove(output, ignored);

    const Series& curl = all[1];
    Table table;
    table.title = "Small files: " + std::to_string(count) + " downloads of " + std::to_string(file.size / 1024) +
                  " KiB, one process each";
    table.header = {
        "tool", "total wall s (min-max)", "x curl", "total CPU s (min-max)", "x curl", "peak RSS MiB", "rounds ok"};
    for (const Series& series : all) {
        ReportFailures(series, report);
        // Without a curl run its medians are 0 and the ratio columns would divide by them, so even
        // a measured tool gets dashes then.
        if (!series.Measured() || !curl.Measured()) {
            table.rows.push_back({series.label, "-", "-", "-", "-", "-", RunsText(series)});
            continue;
        }
        // These ratios divide median by median, while the goals take the median of the rounds'
        // ratios, so the two can differ. With corvan at 1, 2, 9 and curl at 2, 2, 10 the table
        // shows 1.00, but the rounds give 0.5, 1.0 and 0.9, with a median of 0.90.
        table.rows.push_back({series.label, MedianAndSpread(series.wall, 2),
            Fixed(series.MedianWall() / curl.MedianWall(), 2), MedianAndSpread(series.cpu, 2),
            Fixed(series.MedianCpu() / curl.MedianCpu(), 2), Fixed(series.PeakRssMiB(), 1), RunsText(series)});
    }
    table.notes = {"Each round downloads the file " + std::to_string(count) +
                   " times with every tool, the tools "
                   "taking turns download by download in a shuffled order; a round's figure is the sum over its "
                   "downloads, and the table shows the median of " +
                   RoundsRunText(runs, bounds, AnyUndecided(decided)) +
                   " with the fastest and slowest. A goal's ratio is the median of the rounds' ratios against "
                   "curl, with its 90 % bootstrap interval. "
                   "Peak RSS is the largest of any single download. libcurl direct is the program on libcurl alone "
                   "of the throughput table, started once for each file as the others are."};
    report.Add(table);

    for (const Goal& goal : decided) report.Add(goal);
}

}  // namespace bench
