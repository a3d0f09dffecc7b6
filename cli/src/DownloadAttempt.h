// One attempt at a download: the engine run on a worker, and what it ended with.
#pragma once

#include <optional>
#include <string>

#include "DownloadState.h"
#include "Report.h"
#include "UrlDownload.h"
#include "cli/CorvanDownloader.h"
#include "cli/FileOrigin.h"
#include "cli/Retry.h"
#include "platform/WinTypes.h"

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

// Runs the engine once for state, adding what it received to state; announceRestart shows
// that this attempt starts again from byte 0.
AttemptEnd RunOneAttempt(const RunContext& run, DownloadState& state, bool announceRestart);

// Interrupted or out of time: what the user is told, and the run's status; none otherwise.
Step EndedEarly(const DownloadState& state, bool interrupted, bool timedOut);

}  // namespace cli
