// One URL downloaded into its target, with the retries, resumes and checks it takes.
#pragma once

#include <string>

#include "Interrupts.h"
#include "cli/CommandLine.h"
#include "cli/Corvan.h"

namespace cli {

// What every download of one run shares.
struct RunContext {
    const Options& options;
    const InterruptWatch& interrupts;
    bool terminal;  // standard input is one: questions can be asked
};

ExitStatus DownloadUrl(const RunContext& run, const std::string& url);

}  // namespace cli
