// One file fetched in ranges over several connections at once (--split), and the
// continuation of a split download that was cut or interrupted.
#pragma once

#include <string>

#include "DownloadState.h"
#include "Report.h"
#include "UrlDownload.h"

namespace cli {

// A file target fetched with GET, new, replaced or continued with -c: split with --split above
// 1, or continued range by range where a split download recorded what it finished.
bool SplitApplies(const DownloadState& state);

struct SplitEnd {
    Step status;           // none: one connection downloads the file from byte 0, as state now says
    std::string fallBack;  // then: what the user is told first; empty: nothing
};

// The first request asks for the first piece; a 206 of a large enough file with a validator
// has the rest cut into ranges, each fetched by its own engine object on its own thread over
// run.pool, written at its offset, with retries of its own. A connection that runs out of
// work takes half of the largest range still running, whose request then ends early. An
// answer that shows another file, or that a range was not served, ends the split and the
// download starts again over one connection, never keeping a mixed file; a server that
// ignores Range gets one download.
SplitEnd RunSplit(const RunContext& run, DownloadState& state);

}  // namespace cli
