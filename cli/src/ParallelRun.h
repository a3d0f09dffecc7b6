// Several downloads of a list at once, each its own engine object on its own thread.
#pragma once

#include <string>
#include <vector>

#include "UrlDownload.h"
#include "cli/Corvan.h"

namespace cli {

// Downloads urls, run.options.parallel at a time. Two that name one target are refused
// before anything starts; questions are asked first, one download after another. The first
// failure in list order is the exit status; an interruption ends every download.
ExitStatus RunInParallel(const RunContext& run, const std::vector<std::string>& urls);

}  // namespace cli
