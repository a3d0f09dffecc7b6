// From a URL and the options to a download ready for its first attempt.
#pragma once

#include <optional>
#include <string>

#include "DownloadState.h"
#include "Report.h"
#include "UrlDownload.h"

namespace cli {

// Resolves the target and the passwords, asks before an overwrite, and reads what the
// attempts start from; a status when the download must not start.
Step PrepareDownload(const RunContext& run, const std::string& urlText, DownloadState& state);

// The file a URL would be written into, as PrepareDownload finds it: empty for a stream, none
// when it names none (PrepareDownload then says why).
std::optional<std::string> TargetOf(const Options& options, const std::string& urlText);

}  // namespace cli
