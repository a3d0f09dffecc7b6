// Throughput: one large file by every tool, interleaved, against curl and a local copy.
#pragma once

#include "Report.h"
#include "Workspace.h"

namespace bench {

void MeasureThroughput(const Workspace& workspace, const Served& file, int runs, Report& report);

}  // namespace bench
