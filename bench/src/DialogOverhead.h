// Dialog overhead: the progress dialog, headless, against the command line, same download.
#pragma once

#include "Report.h"
#include "Workspace.h"

namespace bench {

void MeasureDialogOverhead(const Workspace& workspace, const Served& file, int runs, Report& report);

}  // namespace bench
