// Throughput: one large file by every tool, interleaved, against curl and a local copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"
#include "Series.h"
#include "Workspace.h"

namespace bench {

// The table of a download of fileBytes by every series: medians with their spread and
// ratios against the curl series (if any), peak RSS; failed runs go to the report.
Table TransferTable(const std::string& title, const std::vector<Series>& all, std::uint64_t fileBytes, Report& report);

// The series of that tool, if all has one.
const Series* FindSeries(const std::vector<Series>& all, Tool tool);
// " (libcurl direct: 0.78 x)": the direct libcurl program's median against curl's, by the
// given median; empty when it was not measured.
std::string DirectText(const Series* direct, const Series& curl, double (Series::*median)() const);

void MeasureThroughput(const Workspace& workspace, const Served& file, const RoundBounds& bounds, Report& report);

}  // namespace bench
