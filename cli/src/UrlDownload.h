// One URL downloaded into its target, with the retries, resumes and checks it takes.
#pragma once

#include <memory>
#include <string>

#include "AbortWatch.h"
#include "Interrupts.h"
#include "cli/CommandLine.h"
#include "cli/Corvan.h"
#include "tolvarn2/platform/ConnectionPool.h"

using namespace tolvarn2;

namespace cli {

// What every download of one run shares.
struct RunContext {
    const Options& options;
    const InterruptWatch& interrupts;
    // Stops the run's downloads on an interruption or at --max-time.
    AbortWatch& aborts;
    bool terminal;  // standard input is one: questions can be asked
    // Every download of the run keeps its idle connections here for the next one.
    std::shared_ptr<platform::ConnectionPool> pool;
};

struct DownloadState;

ExitStatus DownloadUrl(const RunContext& run, const std::string& url);
// The attempts of a prepared download, with their retries, resumes and final messages.
ExitStatus RunDownload(const RunContext& run, DownloadState& state);

}  // namespace cli
