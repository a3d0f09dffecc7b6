// From the options to the engine's settings.
#pragma once

#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "engine/CCorvaner2.h"

namespace cli {

// What the options leave to be found out on the system before a download.
struct Resolved {
    std::string target;
    ULONGLONG resumeOffset = 0;
    std::string serverPassword;
    std::string proxyPassword;
};

// Large reads without a speed limit, for speed; with one, about a tenth of a second's
// worth (1 KiB to 16 KiB), so that the limit holds smoothly.
DWORD ReadBufferSize(const Options& options);

// The file name the progress dialog would show for url; none when the URL cannot be read.
std::optional<std::string> FileNameFromUrl(const std::string& url);

// "", "/", "." and ".." name no file to write into.
bool NamesAFile(const std::string& name);

void ApplyOptions(const Options& options, const Resolved& resolved, CCorvaner2& engine);

}  // namespace cli
