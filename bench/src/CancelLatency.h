// Cancel latency: Ctrl-C to process exit for our downloader waiting in each blocking state.
#pragma once

#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"

namespace bench {

// paced: a file nginx serves that is large enough for a long speed-limit pause.
void MeasureCancelLatency(const Workspace& workspace, const Served& paced, const RoundBounds& bounds, Report& report);

}  // namespace bench
