// The emulated link: lists of small files and one large file from nginx in one network
// namespace to every tool in another, across a delay line with loss, against the peers.
#pragma once

#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"

namespace bench {

struct LinkPlan {
    int files = 200;        // small files in each list
    RoundBounds runs;       // rounds of each list
    RoundBounds largeRuns;  // of the large file and of each split case
};

// Why the link cannot be measured here; empty when it can.
std::string LinkUnavailable();

// Measures every case into report: its tables and goals begin with "Link" and "link".
void MeasureLink(const Workspace& workspace, const LinkPlan& plan, Report& report);

}  // namespace bench
