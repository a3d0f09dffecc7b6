// One attempt at a download: the engine run on a worker, and what it ended with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DownloadState.h"
#include "Report.h"
#include "UrlDownload.h"
#include "cli/CorvanDownloader.h"
#include "cli/FileOrigin.h"
#include "cli/Retry.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

// How an attempt ended: the run's status when the attempt decided it (a success, an
// interruption, --max-time, an answer to a resume that settles it); else what the retry
// decision and the final messages need.
struct AttemptEnd {
    Step status;
    Refusal refusal = Refusal::None;
    std::optional<Failure> failure;
    std::string report;  // the engine's report of the failure
    std::string hint;    // a line after it that names the cause; empty: none
    std::optional<ULONGLONG> retryAfterSeconds;
    bool checksumFailed = false;
    std::optional<FileOrigin> answer;  // what identified the remote file in the answer
};

// Runs the engine once for state, adding what it received to state; announcement, when not
// empty, is shown first (why this attempt starts again from byte 0).
AttemptEnd RunOneAttempt(const RunContext& run, DownloadState& state, std::string_view announcement);

// Interrupted or out of time: what the user is told, and the run's status; none otherwise.
Step EndedEarly(const DownloadState& state, bool interrupted, bool timedOut);

// What every engine object of a download shares with the others.
DisplayMode ChooseDisplay(const Options& options);
Step UseClientCertificate(const Options& options, CCorvaner2& engine);
// One line after the report that names the cause, or says what to do about it; empty: none.
std::string HintText(const Options& options, const CorvanDownloader& downloader);
// A 416 to a resume settles the download once the remote file's size is known: from the
// answer (namedSize), else from a HEAD request. None when the failure is no such 416.
Step AnswerUnsatisfiableRange(const RunContext& run, const DownloadState& state, const std::optional<Failure>& failure,
    std::optional<ULONGLONG> namedSize, ConsoleDisplay& display);

}  // namespace cli
