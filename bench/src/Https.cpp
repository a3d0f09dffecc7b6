/*
 * Compares corvan with curl, and with a program on bare libcurl if one is configured, downloading
 * one file over HTTPS from nginx. Every run gets the same CA file through the environment, and
 * rounds repeat while a goal is undecided. The goals judge corvan's wall and CPU time against
 * curl's; the bare libcurl program is there for reference. The TLS parameters come from nginx's
 * own access log, so they show what was really negotiated.
 */
#include "Https.h"

#include <algorithm>
#include <set>

#include "Series.h"
#include "Throughput.h"

namespace bench {
namespace {

constexpr auto kRunTimeout = std::chrono::minutes(5);
constexpr double kMiB = 1024.0 * 1024.0;

// Every program hands the file to libcurl as its CA file: corvan and the direct libcurl
// program through SSL_CERT_FILE, the curl tool through CURL_CA_BUNDLE.
Environment TrustOnly(Tool tool, const std::string& caFile) {
    if (tool != Tool::Curl) return {{"SSL_CERT_FILE", caFile}};
    return {{"CURL_CA_BUNDLE", caFile}};
}

// "curl/7.88.1: TLSv1.3 TLS_AES_256_GCM_SHA384", one per client and connection kind seen.
std::vector<std::string> Negotiated(const peers::Nginx& nginx, const std::string& path) {
    // A set, so the many runs of one client collapse into one line, in sorted order.
    std::set<std::string> seen;
    for (const peers::AccessEntry& entry : nginx.Accesses()) {
        // Leaves out requests for other files and those logged without a TLS protocol.
        if (entry.uri != path || entry.tlsProtocol.empty()) continue;
        seen.insert(entry.userAgent + ": " + entry.tlsProtocol + " " + entry.tlsCipher);
    }
    return {seen.begin(), seen.end()};
}

}  // namespace

void MeasureHttps(const Workspace& workspace, const Served& file, const std::string& caFile, const peers::Nginx& nginx,
    const RoundBounds& bounds, Report& report) {
    // The goals below read corvan at index 0 and curl at index 1, so the optional program has to
    // come after them.
    std::vector<Series> all = {Series("corvan", Tool::Corvan), Series("curl", Tool::Curl)};
    if (!workspace.programs.floor.empty()) all.emplace_back("libcurl direct", Tool::LibcurlDirect);
    const std::string output = workspace.outputDir + "/https.out";
    const auto commandFor = [&](const Series& series) {
        ChildCommand command =
            FastCommand(series.tool, workspace.programs, file.url, file.path, output, series.readSize);
        // Set for each series because the variable's name depends on the tool.
        command.extraEnv = TrustOnly(series.tool, caFile);
        command.logPath = workspace.logDir + "/https-" + ToolName(series.tool) + ".log";
        return command;
    };
    // Works out the goals from the runs recorded so far. It is called during the rounds to see
    // whether more are needed and once more at the end.
    const auto goals = [&] {
        const Series& ours = all[0];
        const Series& curl = all[1];
        // With either side missing, one unmeasured goal stands in for both the wall and the CPU
        // goal.
        if (!ours.Measured() || !curl.Measured()) {
            return std::vector<Goal>{Goal{"corvan over HTTPS against curl", "not measured"}};
        }
        const Interval wall = MedianInterval(PerRoundRatios(ours, curl, &Series::wall));
        const Interval cpu = MedianInterval(PerRoundRatios(ours, curl, &Series::cpu));
        // Adds a comparison to the goals' text; the verdicts rest on corvan and curl alone.
        const Series* direct = FindSeries(all, Tool::LibcurlDirect);
        return std::vector<Goal>{
            Goal{"corvan 1 GiB over HTTPS: wall <= 0.88 x curl",
                IntervalText(wall, 2, " x") + DirectText(direct, curl, &Series::MedianWall), AtMost(wall, 0.88)},
            Goal{"corvan 1 GiB over HTTPS: CPU <= 0.88 x curl",
                IntervalText(cpu, 2, " x") + DirectText(direct, curl, &Series::MedianCpu), AtMost(cpu, 0.88)}};
    };
    const int runs = RunInterleaved(
        all, bounds, [&] { return AnyUndecided(goals()); }, commandFor, file.path, output, kRunTimeout);
    // Worked out once after the last round, so that the table's notes and the reported goals
    // agree.
    const std::vector<Goal> decided = goals();

    Table table = TransferTable("HTTPS: " + Fixed(static_cast<double>(file.size) / kMiB, 0) +
                                    " MiB from nginx over TLS on loopback, tmpfs to tmpfs",
        all, file.size, report);
    table.notes = {"Medians of " + RoundsRunText(runs, bounds, AnyUndecided(decided)) +
                   ", every program once a round in a shuffled order, fastest and slowest in brackets; a goal's "
                   "ratio is the median of the rounds' ratios against curl, with its 90 % bootstrap interval; corvan "
                   "reads 256 KiB at a time, its default. The server's certificate comes from a private CA, the only "
                   "CA file any program is given (corvan and libcurl direct through SSL_CERT_FILE, curl through "
                   "CURL_CA_BUNDLE); libcurl direct is the program on libcurl alone of the throughput table."};
    // The search starts at index 8, past the scheme's own slashes, and so finds the one that
    // begins the path. With a four-letter host that is index 12. The URL must have a path, and the
    // result has to equal the uri field nginx logs.
    const std::string path = file.url.substr(file.url.find('/', std::string("https://").size()));
    const std::vector<std::string> negotiated = Negotiated(nginx, path);
    // An empty list is reported as a problem, but the measurements are still shown.
    if (negotiated.empty()) {
        report.AddProblem("HTTPS: nginx logged no TLS parameters for " + path);
    } else {
        std::string text = "Negotiated, as nginx logged it:";
        for (const std::string& line : negotiated) text += " " + line + ";";
        // Turns the semicolon after the last entry into a full stop; the list is not empty here.
        text.back() = '.';
        table.notes.push_back(text);
    }
    report.Add(table);

    for (const Goal& goal : decided) report.Add(goal);
}

}  // namespace bench
