// HTTPS: the large file over TLS from the private CA, by corvan and curl, interleaved.
#pragma once

#include <string>

#include "Report.h"
#include "Rounds.h"
#include "Workspace.h"
#include "peers/Nginx.h"

namespace bench {

// file.url is an https URL of nginx's; caFile is the only CA either tool is told to trust.
void MeasureHttps(const Workspace& workspace, const Served& file, const std::string& caFile, const peers::Nginx& nginx,
    const RoundBounds& bounds, Report& report);

}  // namespace bench
