// Speed limit: how closely each tool holds a rate, timed from its writes to the target.
#pragma once

#include <cstdint>
#include <string>

#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"

namespace bench {

struct LimitCase {
    std::string title;  // "20 MB at 1000 KB/s"
    Served file;
    std::uint64_t bytesPerSecond = 0;
};

void MeasureSpeedLimit(
    const Workspace& workspace, const LimitCase& limitCase, const RoundBounds& bounds, Report& report);

}  // namespace bench
