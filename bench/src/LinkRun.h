// One verified run of a tool across the emulated link, with the connections it used.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Series.h"
#include "peers/EmulatedLink.h"
#include "peers/LinkNginx.h"

namespace bench {

// A tool's runs across the link: its times, and what nginx logged of each counted run.
struct LinkSeries {
    LinkSeries(std::string label, Tool tool) : series(std::move(label), tool) {}

    Series series;
    std::vector<double> connections;  // distinct connections of each counted run
    std::set<std::string> protocols;  // as nginx logged them: HTTP/1.1, HTTP/2.0

    double MostConnections() const;
};

// A file nginx serves and where the tool must leave its copy.
struct Expected {
    std::string uri;     // "/files/NAME"
    std::string source;  // the file in nginx's docroot
    std::string output;
};

// Runs command in the link's client namespace as a run of round, with outputDir emptied
// before and after. The
// run counts when the tool exits 0, nginx answered every expected file with 200 (or 206, a
// range of it: the bytes show whether all came), and every
// output holds its source's bytes; its connections are those of the requests nginx logged
// during the run.
void RunAcross(const peers::EmulatedLink& link, const peers::LinkNginx& nginx, ChildCommand command,
    const std::vector<Expected>& files, const std::string& outputDir, std::chrono::milliseconds timeout, int round,
    LinkSeries& series);

}  // namespace bench
