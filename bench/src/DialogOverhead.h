// Dialog overhead: the progress dialog, headless, against the command line, same download.
#pragma once

#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"

namespace bench {

void MeasureDialogOverhead(const Workspace& workspace, const Served& file, const RoundBounds& bounds, Report& report);

}  // namespace bench
