// One URL's download as its attempts share it, and the small rules they all use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Settings.h"
#include "cli/CommandLine.h"
#include "cli/CorvanDownloader.h"
#include "cli/FileOrigin.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

struct DownloadState {
    Options options;  // the run's, with the URL's own credentials
    Resolved resolved;
    BodySink sink = BodySink::File;
    std::string shownTarget;  // the target, or what --output names for a stream
    bool existedBefore = false;
    std::uintmax_t sizeBefore = 0;
    // Written in place (new, or resumed): worth recording where it came from.
    bool inPlace = true;
    std::optional<ULONGLONG> deadline;  // of --max-time, on Now()'s clock
    // The remote file a resume must continue: stored with the target, or this run's first
    // answer, so that a file system without user attributes is covered too.
    std::optional<FileOrigin> known;
    std::unique_ptr<platform::Digest> streamDigest;  // of a body that lands in no file
    ULONGLONG received = 0;                          // body bytes of every attempt
    bool restarted = false;                          // from byte 0, after the remote file changed
    // Set where the download runs beside others: it then shows nothing of its own, and its
    // received bytes (all attempts) go here.
    std::function<void(ULONGLONG)> progress;
};

bool IsStreamTarget(const Resolved& resolved);
ULONGLONG Now();
// "0.5 s", "60 s".
std::string SecondsText(ULONGLONG milliseconds);
// The --max-time limit as SecondsText shows it.
std::string MaxTimeText(const Options& options);
// A new target that received bytes stays; the user learns how to finish it.
void TellWhatWasKept(const DownloadState& state);

}  // namespace cli
