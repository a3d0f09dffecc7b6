/*
 * Downloads a list of URLs on several threads and sums up the results in one exit status. Targets
 * are checked for clashes first, then each download is prepared in turn on the calling thread, and
 * only then do the lanes start. A lane takes the next index from a shared counter, runs that
 * download and stores its status; the board shows progress for all lanes. The statuses are
 * evaluated once the lanes have been joined.
 */
#include "ParallelRun.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "DownloadPreparation.h"
#include "DownloadState.h"
#include "Report.h"
#include "Terminal.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleDisplay.h"
#include "cli/ParallelBoard.h"
#include "cli/UrlParts.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {
namespace {

bool Interrupted(const InterruptWatch& interrupts) {
    pollfd entry{interrupts.Fd(), POLLIN, 0};
    // A timeout of 0 only looks. The signal is not read, so it stays visible to the other lanes as
    // well.
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Two downloads into one file would write over each other.
Step RefuseSharedTargets(const Options& options, const std::vector<std::string>& urls) {
    std::map<std::string, std::size_t> owners;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::optional<std::string> target = TargetOf(options, urls[i]);
        if (!target || target->empty() || *target == "/dev/null") continue;
        std::error_code error;
        const std::filesystem::path path = std::filesystem::weakly_canonical(*target, error);
        // The canonical path makes "a" and "./a" the same target; if it cannot be found, the text
        // as given is compared. emplace keeps the first owner, whose URL the message needs.
        const auto [owner, added] = owners.emplace(error ? *target : path.string(), i);
        if (!added) {
            return UsageError("'" + *target + "' is the target of both " + SplitCredentials(urls[owner->second]).url +
                              " and " + SplitCredentials(urls[i]).url);
        }
    }
    return std::nullopt;
}

DisplayMode BoardMode(const Options& options) {
    if (options.quiet) return DisplayMode::Quiet;
    return IsTerminal(STDERR_FILENO) ? DisplayMode::Terminal : DisplayMode::Plain;
}

}  // namespace

ExitStatus RunInParallel(const RunContext& run, const std::vector<std::string>& urls) {
    if (Step step = RefuseSharedTargets(run.options, urls)) return *step;

    std::vector<std::unique_ptr<DownloadState>> states(urls.size());
    std::vector<std::optional<ExitStatus>> statuses(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        states[i] = std::make_unique<DownloadState>();
        if (Step step = PrepareDownload(run, urls[i], *states[i])) {
            // An interruption ends the run before any lane starts. Another failure is only
            // recorded, and the lanes skip that URL.
            if (*step == ExitStatus::Interrupted) return *step;
            statuses[i] = *step;
            PrintError("the download of " + SplitCredentials(urls[i]).url + " failed");
        }
    }

    ParallelBoard board(
        BoardMode(run.options), urls.size(), TerminalColumns(STDERR_FILENO),
        [](std::string_view text) { WriteAll(STDERR_FILENO, text); }, Now);
    std::atomic<std::size_t> next{0};
    const auto lane = [&] {
        // The atomic next++ gives each index to one lane only, so lanes write to different entries
        // of statuses and need no lock for them. An interrupt stops lanes from taking up further
        // downloads.
        for (std::size_t i = next++; i < urls.size() && !Interrupted(run.interrupts); i = next++) {
            if (statuses[i]) continue;
            DownloadState& state = *states[i];
            // i is captured by value, as the lane's own i moves on.
            state.progress = [&board, i](ULONGLONG bytes) { board.Progress(i, bytes); };
            board.Started(i, state.shownTarget);
            HeldMessages held;
            statuses[i] = RunDownload(run, state);
            board.Finished(i, SplitCredentials(urls[i]).url, statuses[i] == ExitStatus::Success, held.Take());
        }
    };
    std::vector<std::thread> lanes;
    // No more lanes than URLs: 8 allowed and 3 given makes 3.
    const std::size_t count = std::min<std::size_t>(run.options.parallel, urls.size());
    for (std::size_t i = 0; i < count; ++i) lanes.emplace_back(lane);
    // The lanes use this function's locals by reference, so they must have ended before those are
    // read or go away.
    for (std::thread& running : lanes) running.join();
    board.Close();

    // The first failure in list order, not in time, decides the exit status; an interruption
    // outranks it.
    std::optional<ExitStatus> firstFailure;
    std::size_t succeeded = 0;
    for (const std::optional<ExitStatus>& status : statuses) {
        // Downloads the interruption kept from starting have no status.
        if (!status || *status == ExitStatus::Interrupted) return ExitStatus::Interrupted;
        if (*status == ExitStatus::Success) {
            ++succeeded;
        } else if (!firstFailure) {
            firstFailure = *status;
        }
    }
    // Quiet drops the summary only if nothing failed.
    if (!run.options.quiet || firstFailure) {
        WriteAll(
            STDERR_FILENO, std::to_string(succeeded) + " of " + std::to_string(urls.size()) + " downloads succeeded\n");
    }
    return firstFailure.value_or(ExitStatus::Success);
}

}  // namespace cli
