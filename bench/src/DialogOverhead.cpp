/*
 * Compares the wall time of a download through the progress dialog with the same download by
 * corvan, at two read sizes. The programs run interleaved in rounds until every pair has a verdict
 * or the bounds end it. Afterwards a bare window program runs for as long as each corvan median,
 * to show how much of the difference the window system alone accounts for. That floor appears in
 * the table and in the goal's text but does not affect the verdict.
 */
#include "DialogOverhead.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Series.h"
#include "Stats.h"
#include "Verdict.h"

namespace bench {
namespace {

constexpr auto kRunTimeout = std::chrono::minutes(5);

// The calls the dialog's worker hands the window's thread and waits for in a download of
// this length: the bar and the caption at each percent, the time left and the rate each second.
long DialogCalls(double seconds) { return 200 + 2 * static_cast<long>(std::ceil(seconds)); }

// The window floor, busy between its calls for as long as corvan's download took in all.
Series MeasureWindowFloor(const Workspace& workspace, double downloadSeconds, int runs) {
    // A median of 2.5 s gives 200 + 2 * 3 = 206 calls, and a span of 2500000 / 206, rounded to
    // 12136 microseconds, for each.
    const long calls = DialogCalls(downloadSeconds);
    const long span = std::lround(downloadSeconds * 1e6 / static_cast<double>(calls));
    Series series("Qt window alone, " + std::to_string(calls) + " waited calls", Tool::WindowFloor);
    // There is nothing to download, so the URL, paths and read size stay blank; the number of
    // calls and the span follow as the program's arguments.
    ChildCommand command = FastCommand(Tool::WindowFloor, workspace.programs, "", "", "", 0);
    command.argv.insert(command.argv.end(), {std::to_string(calls), std::to_string(span)});
    command.logPath = LogFile(workspace, series);
    for (int run = 0; run < runs; ++run) {
        const Usage usage = RunChild(command, kRunTimeout);
        Record(usage, ExitFailure(usage), run, series);
    }
    return series;
}

// Each pair's dialog over its corvan, from the rounds' ratios; floorText goes after the interval.
Goal PairGoal(const Series& cli, const Series& dialog, const std::string& floorText) {
    const std::string text = "dialog at " + std::to_string(cli.readSize / 1024) + " KiB reads: wall <= 1.05 x corvan";
    // Without both sides there is no ratio to judge.
    if (!cli.Measured() || !dialog.Measured()) return Goal{text, "not measured"};
    // Each dialog run is divided by the corvan run of its own round, so a machine that is slower
    // for a whole round affects both sides of the ratio.
    const std::vector<double> ratios = PerRoundRatios(dialog, cli, &Series::wall);
    const Interval ratio = MedianInterval(ratios);
    return Goal{text,
        IntervalText(ratio, 3, " x") + ", median of " + std::to_string(ratios.size()) + " pairs" + floorText,
        AtMost(ratio, 1.05)};
}

}  // namespace

void MeasureDialogOverhead(const Workspace& workspace, const Served& file, const RoundBounds& bounds, Report& report) {
    // The dialog's own read size is the engine's default of 1 KiB; 64 KiB shows the cost
    // of the dialog itself once reads are cheap.
    const std::vector<std::uint32_t> sizes = {1024, 64 * 1024};
    // Held in pairs: corvan at an even index, and the dialog with the same read size right after
    // it. The loops below step by two and rely on this order.
    std::vector<Series> all;
    for (std::uint32_t size : sizes) {
        all.emplace_back("corvan " + std::to_string(size / 1024) + " KiB", Tool::Corvan, size);
        all.emplace_back("dialog " + std::to_string(size / 1024) + " KiB", Tool::Dialog, size);
    }
    const std::string output = workspace.outputDir + "/dialog.out";
    // Asks for more rounds while any pair is open. It goes through PairGoal, so the stopping rule
    // and the reported goal use the same ratio and limit; the floor's text is left blank because
    // only the verdict is read.
    const auto undecided = [&] {
        for (std::size_t i = 0; i < all.size(); i += 2) {
            if (PairGoal(all[i], all[i + 1], "").verdict == Verdict::Undecided) return true;
        }
        return false;
    };
    const int runs = RunInterleaved(
        all, bounds, undecided,
        [&](const Series& series) {
            ChildCommand command =
                FastCommand(series.tool, workspace.programs, file.url, file.path, output, series.readSize);
            command.logPath = LogFile(workspace, series);
            return command;
        },
        file.path, output, kRunTimeout);

    // One per pair, as long as that pair's corvan download.
    std::vector<std::optional<Series>> floors(all.size() / 2);
    // Has to follow the rounds, since the floor's length comes from corvan's final median. A pair
    // gets no floor when the window program was not given or corvan has no measured run.
    for (std::size_t i = 0; i < all.size(); i += 2) {
        if (!workspace.programs.windowFloor.empty() && all[i].Measured()) {
            floors[i / 2] = MeasureWindowFloor(workspace, all[i].MedianWall(), runs);
        }
    }

    Table table;
    table.title = "Dialog overhead: the progress dialog (offscreen) against corvan";
    table.header = {"program", "wall s (min-max)", "x corvan", "CPU s (min-max)", "peak RSS MiB", "runs ok"};
    for (std::size_t i = 0; i < all.size(); i += 2) {
        const Series& cli = all[i];
        const Series& dialog = all[i + 1];
        // Null when this pair has no floor, and the row loop then skips it.
        const Series* floor = floors[i / 2] ? &*floors[i / 2] : nullptr;
        for (const Series* series : {&cli, &dialog, floor}) {
            if (series == nullptr) continue;
            ReportFailures(*series, report);
            if (!series->Measured()) {
                table.rows.push_back({series->label, "-", "-", "-", "-", RunsText(*series)});
                continue;
            }
            // The divisor is this pair's corvan median, so corvan's own row reads 1.000. This is a
            // ratio of medians and can differ slightly from the goal's median of ratios.
            const std::string ratio = cli.Measured() ? Fixed(series->MedianWall() / cli.MedianWall(), 3) : "-";
            table.rows.push_back({series->label, MedianAndSpread(series->wall, 3), ratio,
                MedianAndSpread(series->cpu, 3), Fixed(series->PeakRssMiB(), 1), RunsText(*series)});
        }
        // A floor exists only where corvan was measured, so there is a median to divide by.
        const std::string floorText =
            floor != nullptr && floor->Measured()
                ? "; Qt window alone: " + Fixed(floor->MedianWall() / cli.MedianWall(), 3) + " x"
                : "";
        report.Add(PairGoal(cli, dialog, floorText));
    }
    table.notes = {"Medians of " + RoundsRunText(runs, bounds, undecided()) +
                   ", every program once a round in a shuffled order, fastest and slowest in brackets, of the same "
                   "file into a fresh target; the dialog's wall time includes starting its window system offscreen. "
                   "A goal's ratio is the median of the rounds' ratios of the dialog over corvan at the same read "
                   "size, with its 90 % bootstrap interval."};
    // The explanation is added only when the window program was configured.
    if (!workspace.programs.windowFloor.empty()) {
        table.notes.push_back(
            "Qt window alone: a program on Qt and nothing of ours shows a window offscreen and hands its thread the "
            "calls the dialog's worker waits for in a download as long as corvan's median (the bar and the caption at "
            "each percent, the time left and the rate each second), each doing nothing and each waited for, busy "
            "between them for corvan's median wall time in all; run " +
            std::to_string(runs) +
            " times after the pairs. Its wall time over corvan's is what Qt's start and end and the waiting cost "
            "with no dialog, no download and no painting: the least the dialog can add.");
    }
    report.Add(table);
}

}  // namespace bench
