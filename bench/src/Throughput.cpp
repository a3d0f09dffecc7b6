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
constexpr std::uint32_t kCorvanDefaultReadSize = 256 * 1024;

std::string SizeText(std::uint32_t bytes) {
    if (bytes == 0) return "own";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " B";
}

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

std::string DirectText(const Series* direct, const Series& curl, double (Series::*median)() const) {
    if (direct == nullptr || !direct->Measured() || !curl.Measured()) return "";
    return " (libcurl direct: " + Fixed((direct->*median)() / (curl.*median)(), 2) + " x)";
}

const Series* FindSeries(const std::vector<Series>& all, Tool tool) {
    const auto found = std::find_if(all.begin(), all.end(), [tool](const Series& s) { return s.tool == tool; });
    return found == all.end() ? nullptr : &*found;
}

Table TransferTable(const std::string& title, const std::vector<Series>& all, std::uint64_t fileBytes, Report& report) {
    const Series* curl = FindSeries(all, Tool::Curl);
    const double curlWall = curl == nullptr ? 0.0 : curl->MedianWall();
    const double curlCpu = curl == nullptr ? 0.0 : curl->MedianCpu();
    Table table;
    table.title = title;
    table.header = {"tool", "read size", "wall s (min-max)", "x curl", "CPU s (min-max)", "x curl",
        "peak RSS MiB (min-max)", "MiB/s", "runs ok"};
    for (const Series& series : all) {
        ReportFailures(series, report);
        if (!series.Measured()) {
            table.rows.push_back(
                {series.label, SizeText(series.readSize), "-", "-", "-", "-", "-", "-", RunsText(series)});
            continue;
        }
        const double wall = series.MedianWall();
        table.rows.push_back({series.label, SizeText(series.readSize), MedianAndSpread(series.wall, 3),
            Ratio(wall, curlWall), MedianAndSpread(series.cpu, 3), Ratio(series.MedianCpu(), curlCpu),
            Fixed(series.PeakRssMiB(), 1) + " (" + Fixed(Minimum(series.rssMiB), 1) + "-" +
                Fixed(series.PeakRssMiB(), 1) + ")",
            Fixed(static_cast<double>(fileBytes) / kMiB / wall, 0), RunsText(series)});
    }
    return table;
}

namespace {

std::string FloorText(double floorMiB) {
    return floorMiB > 0.0 ? " (libcurl alone: " + Fixed(floorMiB, 1) + " MiB)" : "";
}

void AddGoals(const Series& ours, const Series& curl, double floorMiB, const Series* direct, Report& report) {
    const std::string size = SizeText(ours.readSize);
    if (!ours.Measured() || !curl.Measured()) {
        report.Add(Goal{"corvan " + size + " reads against curl", "not measured", false});
        return;
    }
    const double wall = ours.MedianWall() / curl.MedianWall();
    const double cpu = ours.MedianCpu() / curl.MedianCpu();
    if (ours.readSize < 64 * 1024) {
        report.Add(Goal{"corvan " + size + " reads: wall <= 2.4 x curl", Fixed(wall, 2) + " x", wall <= 2.4});
        report.Add(Goal{"corvan " + size + " reads (the engine's default): wall <= 1.10 x curl", Fixed(wall, 2) + " x",
            wall <= 1.10});
        return;
    }
    report.Add(Goal{"corvan " + size + " reads: wall <= 0.95 x curl", Fixed(wall, 2) + " x", wall <= 0.95});
    report.Add(Goal{"corvan " + size + " reads: CPU <= 1.0 x curl", Fixed(cpu, 2) + " x", cpu <= 1.0});
    const double rss = ours.PeakRssMiB();
    report.Add(
        Goal{"corvan " + size + " reads: peak RSS <= 8 MiB", Fixed(rss, 1) + " MiB" + FloorText(floorMiB), rss <= 8.0});
    if (ours.readSize != kCorvanDefaultReadSize) return;
    report.Add(Goal{"corvan default reads (" + size + "): wall <= 0.75 x curl",
        Fixed(wall, 2) + " x" + DirectText(direct, curl, &Series::MedianWall), wall <= 0.75});
    report.Add(Goal{"corvan default reads (" + size + "): CPU <= 0.75 x curl",
        Fixed(cpu, 2) + " x" + DirectText(direct, curl, &Series::MedianCpu), cpu <= 0.75});
    // Without --split corvan makes one request, as before split downloads came: the figures
    // the results showed then (at 4cb704b: 0.81 x curl's wall, 0.82 x its CPU) must hold.
    report.Add(
        Goal{"split 1 (the default): corvan 1 GiB on loopback, wall <= 0.81 x and CPU <= 0.82 x curl, "
             "as before --split",
            "wall " + Fixed(wall, 2) + " x, CPU " + Fixed(cpu, 2) + " x", wall <= 0.81 && cpu <= 0.82});
    const double rssRatio = rss / curl.PeakRssMiB();
    report.Add(Goal{"corvan 1 GiB download: peak RSS <= 1.00 x curl's",
        Fixed(rssRatio, 2) + " x: " + Fixed(rss, 1) + " vs " + Fixed(curl.PeakRssMiB(), 1) + " MiB" +
            FloorText(floorMiB),
        rssRatio <= 1.0});
}

}  // namespace

void MeasureThroughput(const Workspace& workspace, const Served& file, int runs, Report& report) {
    std::vector<Series> all = {
        Series("corvan 1 KiB", Tool::Corvan, 1024),
        Series("corvan 64 KiB", Tool::Corvan, 64 * 1024),
        Series("corvan 256 KiB", Tool::Corvan, 256 * 1024),
        Series("curl", Tool::Curl),
        Series("wget", Tool::Wget),
        Series("aria2c", Tool::Aria2c),
        Series("cat", Tool::Cat),
    };
    if (!workspace.programs.floor.empty()) all.emplace_back("libcurl direct", Tool::LibcurlDirect);
    const std::string output = workspace.outputDir + "/throughput.out";
    const auto commandFor = [&](const Series& series) {
        ChildCommand command =
            FastCommand(series.tool, workspace.programs, file.url, file.path, output, series.readSize);
        command.logPath = LogFile(workspace, series);
        return command;
    };

    Series warmUp("warm-up", Tool::Curl);
    RunVerified(commandFor(warmUp), file.path, output, kRunTimeout, warmUp);
    std::vector<double> floors;
    // Each round starts one tool later, so no tool always runs first or right after another.
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            Series& series = all[(i + static_cast<std::size_t>(round)) % all.size()];
            RunVerified(commandFor(series), file.path, output, kRunTimeout, series);
        }
        if (workspace.programs.floor.empty()) continue;
        if (const std::optional<double> floor =
                MeasureFloor(workspace.programs.floor, workspace.logDir + "/floor.log")) {
            floors.push_back(*floor);
        } else {
            report.AddProblem("the libcurl floor program failed in round " + std::to_string(round + 1));
        }
    }
    const double floorMiB = Maximum(floors);

    const Series& curl = *FindSeries(all, Tool::Curl);
    const Series* direct = FindSeries(all, Tool::LibcurlDirect);
    Table table = TransferTable("Throughput: " + Fixed(static_cast<double>(file.size) / kMiB, 0) +
                                    " MiB from nginx on loopback, tmpfs to tmpfs",
        all, file.size, report);
    table.notes = {"Wall and CPU (user + system) are medians of " + std::to_string(runs) +
                   " interleaved runs, with the fastest and slowest run in brackets; peak RSS is the largest of them. "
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
    for (const Series& series : all) {
        if (series.tool == Tool::Corvan) AddGoals(series, curl, floorMiB, direct, report);
    }
}

}  // namespace bench
