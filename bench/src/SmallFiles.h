// Small files: many downloads of a few KiB, one process each, where start-up is the cost.
#pragma once

#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"

namespace bench {

// count downloads of file by each tool per round, the tools alternating download by download.
void MeasureSmallFiles(
    const Workspace& workspace, const Served& file, int count, const RoundBounds& bounds, Report& report);

}  // namespace bench
