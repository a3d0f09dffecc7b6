#include "DialogOverhead.h"

#include <algorithm>

#include "Series.h"
#include "Stats.h"

namespace bench {
namespace {

constexpr auto kRunTimeout = std::chrono::minutes(5);

}  // namespace

void MeasureDialogOverhead(const Workspace& workspace, const Served& file, int runs, Report& report) {
    // The dialog's own read size is the engine's default of 1 KiB; 64 KiB shows the cost
    // of the dialog itself once reads are cheap.
    const std::vector<std::uint32_t> sizes = {1024, 64 * 1024};
    std::vector<Series> all;
    for (std::uint32_t size : sizes) {
        all.emplace_back("corvan " + std::to_string(size / 1024) + " KiB", Tool::Corvan, size);
        all.emplace_back("dialog " + std::to_string(size / 1024) + " KiB", Tool::Dialog, size);
    }
    const std::string output = workspace.outputDir + "/dialog.out";
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            Series& series = all[(i + static_cast<std::size_t>(round)) % all.size()];
            ChildCommand command =
                FastCommand(series.tool, workspace.programs, file.url, file.path, output, series.readSize);
            command.logPath = LogFile(workspace, series);
            RunVerified(command, file.path, output, kRunTimeout, series);
        }
    }

    Table table;
    table.title = "Dialog overhead: the progress dialog (offscreen) against corvan";
    table.header = {"program", "wall s (min-max)", "x corvan", "CPU s (min-max)", "peak RSS MiB", "runs ok"};
    for (std::size_t i = 0; i < all.size(); i += 2) {
        const Series& cli = all[i];
        const Series& dialog = all[i + 1];
        for (const Series* series : {&cli, &dialog}) {
            ReportFailures(*series, report);
            if (!series->Measured()) {
                table.rows.push_back({series->label, "-", "-", "-", "-", RunsText(*series)});
                continue;
            }
            const std::string ratio = cli.Measured() ? Fixed(series->MedianWall() / cli.MedianWall(), 3) : "-";
            table.rows.push_back({series->label, MedianAndSpread(series->wall, 3), ratio,
                MedianAndSpread(series->cpu, 3), Fixed(series->PeakRssMiB(), 1), RunsText(*series)});
        }
        const std::string size = std::to_string(cli.readSize / 1024) + " KiB";
        if (!cli.Measured() || !dialog.Measured()) {
            report.Add(Goal{"dialog at " + size + " reads: wall <= 1.05 x corvan", "not measured", false});
            continue;
        }
        const double ratio = dialog.MedianWall() / cli.MedianWall();
        report.Add(Goal{"dialog at " + size + " reads: wall <= 1.05 x corvan",
            Fixed(ratio, 3) + " x (median of " + std::to_string(std::min(cli.wall.size(), dialog.wall.size())) +
                " pairs)",
            ratio <= 1.05});
    }
    table.notes = {"Medians of " + std::to_string(runs) +
                   " interleaved runs, fastest and slowest in brackets, of the same file into a fresh target; the "
                   "dialog's wall time includes starting its window system offscreen."};
    report.Add(table);
}

}  // namespace bench
