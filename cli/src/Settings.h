// From the options to the engine's settings.
#pragma once

#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

// What the options leave to be found out on the system before a download.
struct Resolved {
    std::string url;     // without credentials
    std::string target;  // empty: the body goes to standard output or nowhere
    ULONGLONG resumeOffset = 0;
    // The temporary file an earlier attempt of this overwrite kept, which this one goes on in
    // from resumeOffset; empty: none.
    std::string replacement;
    std::string serverPassword;
    std::string proxyPassword;
};

// Large reads without a speed limit, for speed; with one, 5 ms worth (1 KiB to 16 KiB), so
// that the limit holds smoothly.
DWORD ReadBufferSize(const Options& options);

// "", "/", "." and ".." name no file to write into.
bool NamesAFile(const std::string& name);

void ApplyOptions(const Options& options, const Resolved& resolved, CCorvaner2& engine);

}  // namespace cli
