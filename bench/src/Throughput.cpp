/*
 * Compares full-speed downloads of one file across several tools, with corvan at three read sizes
 * and cat as a local copy. After a warm-up, each round runs all series once in a shuffled order
 * and then, where the program is there, the libcurl floor. RunVerified fills the series, Goals
 * turns corvan's into verdicts against curl, and these decide whether further rounds follow. The
 * final verdicts and the table come from the same series. DirectText, FindSeries and TransferTable
 * do not depend on this measurement and work on series made elsewhere too.
 */
#include "Throughput.h"

#include "Series.h"
#include "Stats.h"

#include <algorithm>
#include <optional>

namespace bench {
namespace {

constexpr auto kRunTimeout = std::chrono::minutes(5);
constexpr auto kFloorTimeout = std::chrono::seconds(10);
constexpr double kMiB = 1024.0 * 1024.0;
// Picks the corvan series that gets the additional goals. It has to match one of the read sizes
// listed in MeasureThroughput, or those goals drop out of the report.
constexpr std::uint32_t kCorvanDefaultReadSize = 256 * 1024;

// 0 means the tool was left to choose and gives "own"; 65536 gives "64 KiB", and 1500, no multiple
// of 1024, gives "1500 B".
std::string SizeText(std::uint32_t bytes) {
    if (bytes == 0) return "own";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " B";
}

// The reference is 0 when curl has no counted run; a dash then takes the place of a division by
// zero.
std::string Ratio(double value, double reference) { return reference > 0.0 ? Fixed(value / reference, 2) : "-"; }

// The peak RSS in MiB of a program that only loads and initialises libcurl: what no
// download on it goes below. Nothing when it failed.
std::optional<double> MeasureFloor(const std::string& program, const std::string& log) {
    ChildCommand command;
    command.argv = {program};
    command.logPath = log;
    const Usage usage = RunChild(command, kFloorTimeout);
    if (usage.exitCode != 0) return std::nullopt;
    return static_cast<double>(usage.peakRssKiB) / 1024.0;
}

}  // namespace

// The member pointer selects the wall or the CPU median, the same one for both series. The text is
// empty when either side was not measured, so callers can append it without a check. The figure is
// a ratio of two medians, unlike the goal's own ratio beside it, which is paired by round.
std::string DirectText(const Series* direct, const Series& curl, double (Series::*median)() const) {
    if (direct == nullptr || !direct->Measured() || !curl.Measured()) return "";
    return " (libcurl direct: " + Fixed((direct->*median)() / (curl.*median)(), 2) + " x)";
}

// Gives the first match, which matters for corvan, as several series can share that tool. The
// pointer leads into the vector and is valid only until the vector grows.
const Series* FindSeries(const std::vector<Series>& all, Tool tool) {
    const auto found = std::find_if(all.begin(), all.end(), [tool](const Series& s) { return s.tool == tool; });
    return found == all.end() ? nullptr : &*found;
}

// Besides building the table, this adds the failed runs of each series to the report, so calling
// it twice for the same series would list their problems twice.
Table TransferTable(const std::string& title, const std::vector<Series>& all, std::uint64_t fileBytes, Report& report) {
    const Series* curl = FindSeries(all, Tool::Curl);
    // Stays 0 both when there is no curl series and when curl has no counted run, and Ratio turns
    // either case into a dash.
    const double curlWall = curl == nullptr ? 0.0 : curl->MedianWall();
    const double curlCpu = curl == nullptr ? 0.0 : curl->MedianCpu();
    Table table;
    table.title = title;
    table.header = {"tool", "read size", "wall s (min-max)", "x curl", "CPU s (min-max)", "x curl",
        "peak RSS MiB (min-max)", "MiB/s", "runs ok"};
    for (const Series& series : all) {
        ReportFailures(series, report);
        // Skips the rate as well as the medians: an empty series has a median of 0, and the MiB/s
        // column divides by it.
        if (!series.Measured()) {
            table.rows.push_back(
                {series.label, SizeText(series.readSize), "-", "-", "-", "-", "-", "-", RunsText(series)});
            continue;
        }
        const double wall = series.MedianWall();
        // The rate is the file's size over the median wall time: 1 GiB in 0.5 s is 1024 / 0.5 =
        // 2048 MiB/s.
        table.rows.push_back({series.label, SizeText(series.readSize), MedianAndSpread(series.wall, 3),
            Ratio(wall, curlWall), MedianAndSpread(series.cpu, 3), Ratio(series.MedianCpu(), curlCpu),
            Fixed(series.PeakRssMiB(), 1) + " (" + Fixed(Minimum(series.rssMiB), 1) + "-" +
                Fixed(series.PeakRssMiB(), 1) + ")",
            Fixed(static_cast<double>(fileBytes) / kMiB / wall, 0), RunsText(series)});
    }
    return table;
}

namespace {

// A floor of 0 means none was measured, and the text is then left out.
std::string FloorText(double floorMiB) {
    return floorMiB > 0.0 ? " (libcurl alone: " + Fixed(floorMiB, 1) + " MiB)" : "";
}

// The goals of one read size of ours, from the per-round ratios against curl.
std::vector<Goal> Goals(const Series& ours, const Series& curl, double floorMiB, const Series* direct) {
    const std::string size = SizeText(ours.readSize);
    if (!ours.Measured() || !curl.Measured()) return {Goal{"corvan " + size + " reads against curl", "not measured"}};
    const Interval wall = MedianInterval(PerRoundRatios(ours, curl, &Series::wall));
    const Interval cpu = MedianInterval(PerRoundRatios(ours, curl, &Series::cpu));
    const std::string wallText = IntervalText(wall, 2, " x");
    const std::string cpuText = IntervalText(cpu, 2, " x");
    // Small reads have wall goals only and leave here. One interval is held against three bounds,
    // from loose to strict: 1.02 to 1.06 lies below 2.4 and 1.10 but above 0.90.
    if (ours.readSize < 64 * 1024) {
        return {Goal{"corvan " + size + " reads: wall <= 2.4 x curl", wallText, AtMost(wall, 2.4)},
            Goal{"corvan " + size + " reads (the engine's default): wall <= 1.10 x curl", wallText, AtMost(wall, 1.10)},
            Goal{"corvan " + size + " reads: wall <= 0.90 x curl", wallText, AtMost(wall, 0.90)}};
    }
    // A peak is a bound every run must keep: the largest of them decides, with no interval.
    const double rss = ours.PeakRssMiB();
    std::vector<Goal> goals = {
        Goal{"corvan " + size + " reads: wall <= 0.95 x curl", wallText, AtMost(wall, 0.95)},
        Goal{"corvan " + size + " reads: CPU <= 1.0 x curl", cpuText, AtMost(cpu, 1.0)},
        Goal{"corvan " + size + " reads: peak RSS <= 8 MiB", "worst " + Fixed(rss, 1) + " MiB" + FloorText(floorMiB),
            Definite(rss <= 8.0)},
    };
    // Other sizes stop at the three goals above, so 64 KiB reads get three and the default size
    // gets seven.
    if (ours.readSize != kCorvanDefaultReadSize) return goals;
    goals.push_back(Goal{"corvan default reads (" + size + "): wall <= 0.72 x curl",
        wallText + DirectText(direct, curl, &Series::MedianWall), AtMost(wall, 0.72)});
    goals.push_back(Goal{"corvan default reads (" + size + "): CPU <= 0.72 x curl",
        cpuText + DirectText(direct, curl, &Series::MedianCpu), AtMost(cpu, 0.72)});
    // Without --split corvan makes one request, as before split downloads came: the figures
    // the results showed then (at 4cb704b: 0.81 x curl's wall, 0.82 x its CPU) must hold.
    goals.push_back(
        Goal{"split 1 (the default): corvan 1 GiB on loopback, wall <= 0.81 x and CPU <= 0.82 x curl, "
             "as before --split",
            "wall " + wallText + ", CPU " + cpuText, Both(AtMost(wall, 0.81), AtMost(cpu, 0.82))});
    // Against curl in the same round, so both peaks meet the same machine.
    const Interval rssRatio = MedianInterval(PerRoundRatios(ours, curl, &Series::rssMiB));
    goals.push_back(Goal{"corvan 1 GiB download: peak RSS <= 1.00 x curl's",
        IntervalText(rssRatio, 2, " x") + ": peaks " + Fixed(rss, 1) + " vs " + Fixed(curl.PeakRssMiB(), 1) + " MiB" +
            FloorText(floorMiB),
        AtMost(rssRatio, 1.0)});
    return goals;
}

}  // namespace

void MeasureThroughput(const Workspace& workspace, const Served& file, const RoundBounds& bounds, Report& report) {
    std::vector<Series> all = {
        Series("corvan 1 KiB", Tool::Corvan, 1024),
        Series("corvan 64 KiB", Tool::Corvan, 64 * 1024),
        Series("corvan 256 KiB", Tool::Corvan, 256 * 1024),
        Series("curl", Tool::Curl),
        Series("wget", Tool::Wget),
        Series("aria2c", Tool::Aria2c),
        Series("cat", Tool::Cat),
    };
    // Has to come before the pointers into the vector are taken below, since growing it could move
    // its elements and leave them dangling.
    if (!workspace.programs.floor.empty()) all.emplace_back("libcurl direct", Tool::LibcurlDirect);
    const std::string output = workspace.outputDir + "/throughput.out";
    const auto commandFor = [&](const Series& series) {
        ChildCommand command =
            FastCommand(series.tool, workspace.programs, file.url, file.path, output, series.readSize);
        command.logPath = LogFile(workspace, series);
        return command;
    };

    // Kept outside the list, so the warm-up's figures reach neither the table nor the goals, and
    // what only a first transfer pays is not charged to the tool that happens to run first.
    Series warmUp("warm-up", Tool::Curl);
    RunVerified(commandFor(warmUp), file.path, output, kRunTimeout, 0, warmUp);
    // Can be dereferenced without a check because the list above contains curl. The direct series
    // is optional and stays a pointer that may be null.
    const Series& curl = *FindSeries(all, Tool::Curl);
    const Series* direct = FindSeries(all, Tool::LibcurlDirect);
    // The floor changes the wording of the goals but no verdict, which is why the check between
    // rounds can pass 0.0 while the floor is still unknown.
    const auto allGoals = [&](double floorMiB) {
        std::vector<Goal> goals;
        for (const Series& series : all) {
            if (series.tool != Tool::Corvan) continue;
            for (Goal& goal : Goals(series, curl, floorMiB, direct)) goals.push_back(std::move(goal));
        }
        return goals;
    };
    std::vector<double> floors;
    // The same loop as in RunInterleaved, written out here because the floor program has to run
    // within the round as well, after the tools.
    const int runs = RunRounds(
        bounds,
        [&](int round) {
            for (const std::size_t index : RoundOrder(all.size(), round)) {
                RunVerified(commandFor(all[index]), file.path, output, kRunTimeout, round, all[index]);
            }
            if (workspace.programs.floor.empty()) return;
            // A failed floor run is reported as a problem but does not stop the round or spoil the
            // tools' figures; it is merely missing from floors.
            if (const std::optional<double> floor =
                    MeasureFloor(workspace.programs.floor, workspace.logDir + "/floor.log")) {
                floors.push_back(*floor);
            } else {
                report.AddProblem("the libcurl floor program failed in round " + std::to_string(round + 1));
            }
        },
        [&] { return AnyUndecided(allGoals(0.0)); });
    // Without a successful floor run this is 0, which removes the floor from the goals' texts and
    // leaves out the note on it below.
    const double floorMiB = Maximum(floors);
    const std::vector<Goal> goals = allGoals(floorMiB);

    Table table = TransferTable("Throughput: " + Fixed(static_cast<double>(file.size) / kMiB, 0) +
                                    " MiB from nginx on loopback, tmpfs to tmpfs",
        all, file.size, report);
    table.notes = {"Wall and CPU (user + system) are medians of " + RoundsRunText(runs, bounds, AnyUndecided(goals)) +
                   ", every tool once a round in a shuffled order, with the fastest and slowest run in brackets; "
                   "peak RSS is the largest of them. A goal's ratio is the median of the rounds' ratios, each of "
                   "corvan's run over curl's in the same round, with its 90 % bootstrap interval. "
                   "corvan's own read size is 256 KiB. cat copies the file from nginx's docroot: "
                   "the local copy the network path is measured against."};
    if (!workspace.programs.floor.empty()) {
        table.notes.push_back(
            "libcurl direct is a program on libcurl alone that writes each piece libcurl hands over "
            "(from its buffer at 512 KiB, the largest) straight to the file, with no copy, progress or "
            "checks of its own: what these libraries cost without a downloader around them.");
    }
    if (floorMiB > 0.0) {
        table.notes.push_back(
            "A program that uses nothing but libcurl (it loads and initialises it, with OpenSSL and "
            "the other libraries Debian's libcurl is linked with, and exits without a transfer) "
            "peaks at " +
            Fixed(floorMiB, 1) + " MiB of RSS, the largest of " + std::to_string(floors.size()) +
            " runs: the pages any download on these libraries "
            "starts from. corvan adds the C++ runtime and its buffers to them.");
    }
    report.Add(table);
    for (const Goal& goal : goals) report.Add(goal);
}

}  // namespace bench
