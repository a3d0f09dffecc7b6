#include "UrlDownload.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "DownloadAttempt.h"
#include "DownloadPreparation.h"
#include "DownloadState.h"
#include "Report.h"
#include "SplitDownload.h"
#include "cli/CommandLine.h"
#include "cli/CorvanDownloader.h"
#include "cli/FileOrigin.h"
#include "cli/Retry.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {
namespace {

constexpr const char* kRemoteChangedText = "The remote file has changed: downloading it again from byte 0";

// What an overwrite kept for its retries goes once it is of no more use.
void DropKeptReplacement(Resolved& resolved) {
    if (resolved.replacement.empty()) return;
    std::error_code error;
    std::filesystem::remove(resolved.replacement, error);
    resolved.replacement.clear();
}

// An answer of a changed file starts the download again, once, from byte 0 through a
// temporary file like any overwrite, so an interrupted restart leaves what is on disk as
// it was. A stream cannot take back what it wrote.
Step RestartOrEnd(DownloadState& state, const AttemptEnd& end) {
    const Resolved& resolved = state.resolved;
    if (end.refusal == Refusal::CannotResume) {
        PrintError("the server cannot resume the download after the " + std::to_string(resolved.resumeOffset) +
                   " bytes that went to " + state.shownTarget);
        return ExitStatus::Failed;
    }
    if (IsStreamTarget(resolved) || state.restarted) {
        PrintError(IsStreamTarget(resolved)
                       ? "the remote file has changed after " + std::to_string(resolved.resumeOffset) +
                             " bytes went to " + state.shownTarget
                       : "the remote file changed again during the download");
        TellWhatWasKept(state);
        return ExitStatus::Failed;
    }
    state.restarted = true;
    state.known = end.answer;
    state.resolved.resumeOffset = 0;
    DropKeptReplacement(state.resolved);
    state.inPlace = false;
    return std::nullopt;
}

// The messages of a download that is not tried again, and what stays on disk.
ExitStatus GiveUp(const DownloadState& state, const AttemptEnd& end, const RetryChoice& choice) {
    PrintError(end.report);
    if (!end.hint.empty()) PrintError(end.hint);
    if (choice.verdict == RetryVerdict::PastDeadline) {
        PrintError("no retry in " + SecondsText(choice.delayMilliseconds) + ": --max-time (" +
                   MaxTimeText(state.options) + ") ends the download first");
    }
    std::error_code error;
    if (end.checksumFailed && !state.existedBefore) {
        std::filesystem::remove(state.resolved.target, error);
    } else if (end.checksumFailed && state.inPlace) {
        // A resume whose result is wrong leaves the file as it was before it.
        std::filesystem::resize_file(state.resolved.target, state.sizeBefore, error);
    } else {
        TellWhatWasKept(state);
    }
    return ExitStatus::Failed;
}

// Announces retry number attempt and waits for it; then the retry continues after what it
// has: the bytes on disk where this run wrote in place, those of the temporary file an
// overwrite kept, the bytes already written to a stream.
Step WaitToRetry(
    const RunContext& run, DownloadState& state, const std::string& report, unsigned attempt, ULONGLONG delay) {
    PrintError("retrying in " + SecondsText(delay) + " (attempt " + std::to_string(attempt) + " of " +
               std::to_string(state.options.retries + 1) + "): " + report);
    if (WaitForEither(run.interrupts.Fd(), run.interrupts.Fd(), delay) == Woken::First) {
        TellWhatWasKept(state);
        return ExitStatus::Interrupted;
    }
    Resolved& resolved = state.resolved;
    if (IsStreamTarget(resolved)) {
        resolved.resumeOffset = state.received;
    } else if (state.inPlace) {
        std::error_code error;
        const std::uintmax_t onDisk = std::filesystem::file_size(resolved.target, error);
        resolved.resumeOffset = error ? 0 : onDisk;
    } else {
        std::error_code error;
        const std::uintmax_t kept =
            resolved.replacement.empty() ? 0 : std::filesystem::file_size(resolved.replacement, error);
        if (error) DropKeptReplacement(resolved);
        resolved.resumeOffset = error ? 0 : kept;
    }
    return std::nullopt;
}

std::optional<ULONGLONG> MillisecondsLeft(std::optional<ULONGLONG> deadline) {
    if (!deadline) return std::nullopt;
    const ULONGLONG now = Now();
    return *deadline > now ? *deadline - now : 0;
}

ExitStatus RunAttempts(const RunContext& run, DownloadState& state, std::string announcement) {
    for (unsigned attempt = 1;;) {
        const AttemptEnd end = RunOneAttempt(run, state, announcement);
        if (end.status) return *end.status;
        announcement.clear();
        if (end.refusal != Refusal::None) {
            if (Step step = RestartOrEnd(state, end)) return *step;
            announcement = kRemoteChangedText;
            attempt = 1;
            continue;
        }
        const RetryChoice choice = ChooseRetry({attempt, state.options.retries + 1, end.failure,
            state.options.retryDelaySeconds, end.retryAfterSeconds, MillisecondsLeft(state.deadline)});
        if (choice.verdict != RetryVerdict::Retry) return GiveUp(state, end, choice);
        ++attempt;
        if (Step step = WaitToRetry(run, state, end.report, attempt, choice.delayMilliseconds)) return *step;
    }
}

}  // namespace

ExitStatus DownloadUrl(const RunContext& run, const std::string& urlText) {
    DownloadState state;
    if (Step step = PrepareDownload(run, urlText, state)) return *step;
    return RunDownload(run, state);
}

ExitStatus RunDownload(const RunContext& run, DownloadState& state) {
    std::string announcement;
    if (SplitApplies(state)) {
        const SplitEnd split = RunSplit(run, state);
        if (split.status) return *split.status;
        announcement = split.fallBack;
    }
    const ExitStatus status = RunAttempts(run, state, announcement);
    DropKeptReplacement(state.resolved);
    return status;
}

}  // namespace cli
