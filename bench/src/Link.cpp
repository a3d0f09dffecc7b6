/*
 * Times several download tools on many small files and on one 64 MiB file across an emulated slow
 * link, and turns the results into tables, problems and goals. MeasureLink checks the
 * prerequisites, then hands each case to LinkBench, which builds a Site, serves the files, runs
 * shuffled rounds and adds a table. One function per case derives its goals, both to decide
 * whether more rounds are needed and to give the verdict. Series are found by position, so the
 * tool arrays, the indexes in the Measure methods and those in the goal functions must agree.
 */
#include "Link.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "LinkRun.h"
#include "LinkTools.h"
#include "Stats.h"
#include "Verdict.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"

namespace bench {
namespace {

// Also the step between the pattern offsets of the small files. Titles divide it by 1024 as an
// integer, so it should stay a whole number of KiB.
constexpr std::uint64_t kSmallBytes = 16 * 1024;
constexpr std::uint64_t kLargeBytes = 64ULL << 20;
// Limits one run of a tool over the whole list, not one file of it.
constexpr auto kListTimeout = std::chrono::minutes(10);
constexpr auto kLargeTimeout = std::chrono::minutes(5);
constexpr double kMiB = 1024.0 * 1024.0;

// In the order of the series of every list case.
constexpr ListTool kListTools[] = {ListTool::CorvanList, ListTool::CorvanParallel, ListTool::CurlList,
    ListTool::CurlParallel, ListTool::WgetList, ListTool::Aria2cList};
// MeasureLarge takes curl from position 1, and the large file's goal compares positions 0 and 1.
constexpr Tool kLargeTools[] = {Tool::Corvan, Tool::Curl, Tool::Wget, Tool::Aria2c};
// Here aria2c comes before curl, unlike in kLargeTools: MeasureSplit and the split goals expect
// aria2c at 1 and curl at 2.
constexpr Tool kSplitTools[] = {Tool::Corvan, Tool::Aria2c, Tool::Curl};

// A link of one shape with nginx across it.
struct Site {
    explicit Site(peers::LinkShape shape) : link(shape), nginx(link) {}
    // An error of the link hides nginx's, since nginx is built on the link and could hardly work
    // without it.
    std::string Error() const { return link.Ok() ? nginx.Error() : link.Error(); }

    // The link must stay declared before nginx: members are built in this order, and nginx's
    // constructor takes the finished link. Destruction runs the other way, so nginx goes while its
    // link still exists.
    peers::EmulatedLink link;
    peers::LinkNginx nginx;
};

// "150 ms, 1 % loss": the round trip and the share dropped each way.
std::string ShapeText(const peers::LinkShape& shape) {
    std::string text = std::to_string(2 * shape.oneWayDelayMs) + " ms";
    if (shape.lossPerMille == 0) return text;
    // Per mille becomes percent in whole numbers: 10 gives "1" and no fraction, 5 gives "0" and
    // then ".5", so {25, 5} reads "50 ms, 0.5 % loss".
    text += ", " + std::to_string(shape.lossPerMille / 10);
    if (shape.lossPerMille % 10 != 0) text += "." + std::to_string(shape.lossPerMille % 10);
    return text + " % loss";
}

// Gives the delay one way and the loss per mille, where ShapeText gives the round trip and
// percent: {75, 10} is "75 ms each way" and "10 per mille" here, but "150 ms, 1 % loss" in the
// title.
std::string LinkNote(const peers::LinkShape& shape) {
    return "The link: nginx (keep-alive, HTTP/2 and TLS 1.3 on HTTPS) in one network namespace, every tool in "
           "another, joined by a delay line of " +
           std::to_string(shape.oneWayDelayMs) + " ms each way (vde_switch and wirefilter in a third namespace)" +
           (shape.lossPerMille == 0 ? std::string()
                                    : ", with nftables in each end dropping " + std::to_string(shape.lossPerMille) +
                                          " per mille of the packets that come in") +
           ". Connections are those nginx logged ($connection) for a run's requests, the protocol as nginx logged "
           "it; every output is checked byte for byte.";
}

// Unmounts the links' namespaces on a signal, so that the kernel frees them once the
// processes in them (killed with the driver) are gone; then dies of the signal.
void TearDownAndDie(int signal) {
    peers::EmulatedLink::ForgetAllNamespaces();
    // The default action must be back before the raise, or the signal would lead to this handler
    // again instead of ending the process. Dying of the signal itself also lets the parent see why
    // the driver ended.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Covers interrupt, termination and hangup; SIGKILL cannot be caught, so nothing here runs for it.
// The handlers stay installed after MeasureLink returns.
void TearDownOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, TearDownAndDie);
}

// create_directories returns true only when it made a directory, so a folder that remove_all could
// not take away gives false here, although the second call overwrites the first one's error.
bool MakeEmptyDir(const std::string& path) {
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    return std::filesystem::create_directories(path, failed) && !failed;
}

std::string ConnectionsText(const LinkSeries& series) { return MedianAndSpread(series.connections, 0); }

// The protocols are a set, so each appears once and in sorted order, as in "HTTP/1.1, HTTP/2.0". A
// series without a counted run gives a dash.
std::string ProtocolsText(const LinkSeries& series) {
    std::string text;
    for (const std::string& protocol : series.protocols) text += (text.empty() ? "" : ", ") + protocol;
    return text.empty() ? "-" : text;
}

// Divides the medians of the two series, for the tables: 2 s against 4 s gives "0.50", so below 1
// means ours was faster. LinkGoal works from the ratios of single rounds instead, so its figure
// can differ a little from the table's.
std::string Ratio(const LinkSeries& ours, const LinkSeries& peer) {
    if (!ours.series.Measured() || !peer.series.Measured()) return "-";
    return Fixed(ours.series.MedianWall() / peer.series.MedianWall(), 2);
}

// Whether a goal of the case, from the series so far, needs more rounds.
using Undecided = std::function<bool(const std::vector<LinkSeries>&)>;

// Runs every series once a round in a shuffled order, for as many rounds as bounds and
// undecided ask; the number of rounds run.
int RunLinkRounds(std::vector<LinkSeries>& all, const RoundBounds& bounds, const Undecided& undecided,
    const std::string& what, const std::function<void(std::size_t index, int round, LinkSeries&)>& runOnce) {
    // The index given to runOnce is the series' fixed place in all, not its turn in the shuffled
    // round, so a caller can use it on its tool array. Rounds count from 0 and are printed from 1.
    return RunRounds(
        bounds,
        [&](int round) {
            for (const std::size_t index : RoundOrder(all.size(), round)) {
                LinkSeries& series = all[index];
                std::fprintf(stderr, "  %s: %s, round %d (%d-%d)\n", what.c_str(), series.series.label.c_str(),
                    round + 1, bounds.least, bounds.most);
                runOnce(index, round, series);
            }
        },
        [&] { return undecided(all); });
}

// As a problem of the link section.
void ReportFailures(const std::string& title, const LinkSeries& series, Report& report) {
    // Adds one problem for a series however many of its runs failed, quoting the first failure.
    // The counted runs of that series still go into the table and the goals.
    const Series& runs = series.series;
    if (runs.failures == 0) return;
    report.AddProblem("link " + title + ", " + runs.label + ": " + std::to_string(runs.failures) +
                      " failed run(s), the first: " + runs.firstFailure);
}

// ours against peer, by the median of the rounds' wall time ratios (at most limit), and at
// most maxConnections in any run: a bound every run keeps, so the most decides it.
Goal LinkGoal(const std::string& text, const LinkSeries& ours, const LinkSeries& peer, double maxConnections,
    double limit = 1.0) {
    // Without a counted run on both sides there is no ratio to judge, so the goal is reported
    // without a verdict.
    if (!ours.series.Measured() || !peer.series.Measured()) return Goal{text, "not measured"};
    // Both times of a ratio come from the same round, so a slow spell of the machine tends to
    // weigh on both tools rather than on one.
    const Interval ratio = MedianInterval(PerRoundRatios(ours.series, peer.series, &Series::wall));
    const std::string measured = IntervalText(ratio, 2, " x") + ": " + Fixed(ours.series.MedianWall(), 2) + " s vs " +
                                 Fixed(peer.series.MedianWall(), 2) + " s (" + peer.series.label + "); " +
                                 Fixed(ours.MostConnections(), 0) + " connection(s) at most (" + peer.series.label +
                                 ": " + Fixed(peer.MostConnections(), 0) + ")";
    // Both conditions have to hold. The ratio is judged with its interval, while the connection
    // bound is a plain yes or no: with a bound of 1, a single run on 2 connections misses the goal
    // however fast it was.
    return Goal{text, measured, Both(AtMost(ratio, limit), Definite(ours.MostConnections() <= maxConnections))};
}

struct ListCase {
    peers::LinkShape shape;
    bool https;
};

// One large file fetched over several connections, from nginx with or without its cap on
// each request.
struct SplitCase {
    peers::LinkShape shape;
    // Chooses the path the file is requested by, /capped/ or /files/; the file on disk is the
    // same.
    bool capped;
};

// Holds what the cases share: paths, plan and report. Each Measure method builds its own Site as a
// local, so a link and its nginx last for one case. Workspace and report are kept by reference and
// must outlive this object.
class LinkBench {
public:
    LinkBench(const Workspace& workspace, const LinkPlan& plan, std::string caFile, Report& report)
        : m_workspace(workspace),
          m_plan(plan),
          m_caFile(std::move(caFile)),
          // The tools run in the output folder, where a path relative to ours is lost.
          m_corvan(std::filesystem::absolute(workspace.programs.corvan).string()),
          m_outputDir(workspace.outputDir + "/link"),
          m_report(report) {}

    // The series in the order of kListTools; empty when the case could not be set up.
    std::vector<LinkSeries> MeasureList(const ListCase& c, const Undecided& undecided) const;
    // The series in the order of kLargeTools; empty when the case could not be set up.
    std::vector<LinkSeries> MeasureLarge(peers::LinkShape shape, const Undecided& undecided) const;
    // The series in the order of kSplitTools; empty when the case could not be set up.
    std::vector<LinkSeries> MeasureSplit(const SplitCase& c, const Undecided& undecided) const;

private:
    // With 200 files the lossy case reads "200 x 16 KiB over HTTPS at 150 ms, 1 % loss".
    std::string ListTitle(const ListCase& c) const {
        return std::to_string(m_plan.files) + " x " + std::to_string(kSmallBytes / 1024) + " KiB over " +
               (c.https ? "HTTPS" : "HTTP") + " at " + ShapeText(c.shape);
    }
    // Whether the site came up and the output folder is empty; if not, the report says why.
    bool Ready(const Site& site, const std::string& title) const {
        // The folder is touched only when the site has no error, so an empty error at the problem
        // below means that the folder could not be made.
        const std::string error = site.Error();
        if (error.empty() && MakeEmptyDir(m_outputDir)) return true;
        m_report.AddProblem("link " + title + " not measured: " + (error.empty() ? "no output folder" : error));
        return false;
    }
    // The large file served by a ready site: its path here, or empty once the report says why.
    std::string ServeLarge(const Site& site, const std::string& title) const {
        // Ready has already reported its own failure, so a caller that gets an empty path just
        // returns and adds no problem of its own.
        if (!Ready(site, title)) return {};
        std::string source = site.nginx.PutFile("large.bin", kLargeBytes);
        if (source.empty()) m_report.AddProblem("link " + title + " not measured: cannot write the served file");
        return source;
    }
    // The log's name comes from the tool and the kind of run, as in "link-curl-parallel.log". It
    // holds neither case nor round, so the HTTP and HTTPS lists use the same path.
    ChildCommand Command(std::vector<std::string> argv, const std::string& logName) const {
        ChildCommand command;
        command.argv = std::move(argv);
        // corvan's list commands name no output folder, so its files land where the process runs;
        // the checks look for them in this folder.
        command.workingDir = m_outputDir;
        command.logPath = m_workspace.logDir + "/link-" + logName + ".log";
        return command;
    }

    const Workspace& m_workspace;
    LinkPlan m_plan;
    std::string m_caFile;
    std::string m_corvan;
    // Emptied by Ready and again before and after every run, so nothing that must last may be put
    // here.
    std::string m_outputDir;
    Report& m_report;
};

// Serves the small files, writes their URLs to a list file and times six ways of fetching them.
// Every failure before the rounds adds a problem and returns an empty vector, which MeasureLink
// turns into goals "not measured".
std::vector<LinkSeries> LinkBench::MeasureList(const ListCase& c, const Undecided& undecided) const {
    const std::string title = ListTitle(c);
    std::fprintf(stderr, "link: %s...\n", title.c_str());
    const Site site(c.shape);
    if (!Ready(site, title)) return {};
    ListJob job;
    // The list lies beside the output folder, not in it, because RunAcross empties that folder
    // before each run and would delete the list before wget or aria2c could read it.
    job.listFile = m_workspace.outputDir + "/link-list.txt";
    job.outputDir = m_outputDir;
    job.caFile = m_caFile;
    job.https = c.https;
    std::vector<Expected> files;
    std::ofstream list(job.listFile, std::ios::trunc);
    // File 3 is named f0003.bin and takes its pattern from offset 3 x 16384 = 49152. An int prints
    // in at most 11 characters, so the name always fits the buffer.
    for (int i = 0; i < m_plan.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.bin", i);
        // Each file holds other bytes, so one saved under another's name shows.
        const std::string source =
            site.nginx.PutFile(name, peers::PatternBytes(static_cast<std::uint64_t>(i) * kSmallBytes, kSmallBytes));
        const std::string uri = std::string("/files/") + name;
        job.urls.push_back(c.https ? site.nginx.HttpsUrl(uri) : site.nginx.HttpUrl(uri));
        // The list file and job.urls get the same URLs in the same order, so tools that read the
        // file and tools that take arguments do the same work.
        list << job.urls.back() << "\n";
        // The uri has no scheme or host, because it is compared with the request path in nginx's
        // log. The output name is the last part of the URL, which the tools use when told no
        // other.
        files.push_back({uri, source, m_outputDir + "/" + name});
        if (source.empty()) {
            m_report.AddProblem("link " + title + " not measured: cannot write the served files");
            return {};
        }
    }
    // Closing flushes what is still buffered, so the test after it also catches a write that fails
    // late, as on a full disk. The file must be complete before the first tool reads it.
    list.close();
    if (!list) {
        m_report.AddProblem("link " + title + " not measured: cannot write " + job.listFile);
        return {};
    }

    std::vector<LinkSeries> all;
    for (const ListTool tool : kListTools) {
        // Two ways of running corvan share one Tool, and so do the two of curl. Only the label and
        // the position in all tell them apart.
        const Tool family = tool == ListTool::CorvanList || tool == ListTool::CorvanParallel ? Tool::Corvan
                            : tool == ListTool::CurlList || tool == ListTool::CurlParallel   ? Tool::Curl
                            : tool == ListTool::WgetList                                     ? Tool::Wget
                                                                                             : Tool::Aria2c;
        all.emplace_back(ListToolLabel(tool, c.https), family);
    }
    const int runs =
        RunLinkRounds(all, m_plan.runs, undecided, title, [&](std::size_t index, int round, LinkSeries& series) {
            // Looked up by index because series.tool is the same for the serial and the parallel
            // series of a tool.
            const ListTool tool = kListTools[index];
            const bool parallel = tool == ListTool::CorvanParallel || tool == ListTool::CurlParallel;
            const std::string logName = ToolName(series.series.tool) + (parallel ? "-parallel" : "-list");
            RunAcross(site.link, site.nginx, Command(ListCommand(tool, m_corvan, job), logName), files, m_outputDir,
                kListTimeout, round, series);
        });

    // Positions in kListTools: 2 is curl one at a time, 3 is curl in parallel. Reordering that
    // array would silently change what the ratio columns compare with.
    const LinkSeries& curl = all[2];
    const LinkSeries& curlParallel = all[3];
    Table table;
    table.title = "Link: " + title;
    table.header = {"tool", "wall s (min-max)", "x " + curl.series.label, "x " + curlParallel.series.label,
        "CPU s (min-max)", "connections (min-max)", "protocol", "runs ok"};
    for (const LinkSeries& series : all) {
        ReportFailures(title, series, m_report);
        // Each row is set against both curl series, so a measured curl row shows 1.00 in its own
        // column.
        table.rows.push_back({series.series.label, MedianAndSpread(series.series.wall, 2), Ratio(series, curl),
            Ratio(series, curlParallel), MedianAndSpread(series.series.cpu, 2), ConnectionsText(series),
            ProtocolsText(series), RunsText(series.series)});
    }
    // undecided is asked once more, on the final series, so that the note about the rounds rests
    // on the same numbers as the table.
    table.notes = {
        "Each tool fetches the whole list in one process: corvan and curl with every URL on the command "
        "line, wget and aria2c from a file of them, into an empty folder. Medians of " +
            RoundsRunText(runs, m_plan.runs, undecided(all)) +
            ", every tool once a round in a shuffled order, fastest and slowest in brackets; ratios of the medians "
            "here, and in a goal the median of the rounds' ratios with its 90 % bootstrap interval.",
        LinkNote(c.shape)};
    m_report.Add(table);
    return all;
}

// Follows the steps of MeasureList with a single file that all tools fetch over HTTPS, under the
// plan's own bounds for large runs.
std::vector<LinkSeries> LinkBench::MeasureLarge(peers::LinkShape shape, const Undecided& undecided) const {
    const std::string title =
        Fixed(static_cast<double>(kLargeBytes) / kMiB, 0) + " MiB over HTTPS at " + ShapeText(shape);
    std::fprintf(stderr, "link: %s...\n", title.c_str());
    const Site site(shape);
    const std::string source = ServeLarge(site, title);
    if (source.empty()) return {};
    const std::string url = site.nginx.HttpsUrl("/files/large.bin");
    const std::vector<Expected> files = {{"/files/large.bin", source, m_outputDir + "/large.bin"}};
    std::vector<LinkSeries> all;
    for (const Tool tool : kLargeTools) all.emplace_back(ToolName(tool), tool);
    const int runs =
        RunLinkRounds(all, m_plan.largeRuns, undecided, title, [&](std::size_t, int round, LinkSeries& series) {
            // Each Tool occurs once in kLargeTools, so the series itself tells which command to
            // build and the index is left unnamed.
            const Tool tool = series.series.tool;
            RunAcross(site.link, site.nginx,
                Command(LargeCommand(tool, m_corvan, url, files[0].output, m_caFile), ToolName(tool) + "-large"), files,
                m_outputDir, kLargeTimeout, round, series);
        });

    const LinkSeries& curl = all[1];
    Table table;
    table.title = "Link: " + title;
    table.header = {"tool", "wall s (min-max)", "x curl", "MiB/s", "CPU s (min-max)", "connections (min-max)",
        "protocol", "runs ok"};
    for (const LinkSeries& series : all) {
        ReportFailures(title, series, m_report);
        const double wall = series.series.MedianWall();
        // The rate comes from the median time: 64 MiB in 8 s gives 8.0. A median of zero gives a
        // dash instead of a division by zero.
        table.rows.push_back({series.series.label, MedianAndSpread(series.series.wall, 2), Ratio(series, curl),
            wall > 0.0 ? Fixed(static_cast<double>(kLargeBytes) / kMiB / wall, 1) : "-",
            MedianAndSpread(series.series.cpu, 2), ConnectionsText(series), ProtocolsText(series),
            RunsText(series.series)});
    }
    table.notes = {"One file by each tool with its defaults (aria2c with -x1 -s1, one connection). Medians of " +
                       RoundsRunText(runs, m_plan.largeRuns, undecided(all)) +
                       ", every tool once a round in a shuffled order, fastest and slowest in brackets; a goal's "
                       "ratio is the median of the rounds' ratios with its 90 % bootstrap interval.",
        LinkNote(shape)};
    m_report.Add(table);
    return all;
}

// Like MeasureLarge, but corvan and aria2c split the file over several connections while curl
// stays on one, as the measure of what splitting gains.
std::vector<LinkSeries> LinkBench::MeasureSplit(const SplitCase& c, const Undecided& undecided) const {
    const std::string title = Fixed(static_cast<double>(kLargeBytes) / kMiB, 0) + " MiB over HTTPS at " +
                              ShapeText(c.shape) + (c.capped ? ", 2 MiB/s for each connection" : "") + ", split";
    std::fprintf(stderr, "link: %s...\n", title.c_str());
    const Site site(c.shape);
    const std::string source = ServeLarge(site, title);
    if (source.empty()) return {};
    // The same string goes into the URL and into Expected. If they differed, MissingAnswer would
    // not find the file in nginx's log and every run would fail.
    const std::string uri = c.capped ? "/capped/large.bin" : "/files/large.bin";
    const std::string url = site.nginx.HttpsUrl(uri);
    const std::vector<Expected> files = {{uri, source, m_outputDir + "/large.bin"}};
    std::vector<LinkSeries> all;
    for (const Tool tool : kSplitTools) all.emplace_back(SplitToolLabel(tool), tool);
    const int runs =
        RunLinkRounds(all, m_plan.largeRuns, undecided, title, [&](std::size_t, int round, LinkSeries& series) {
            const Tool tool = series.series.tool;
            RunAcross(site.link, site.nginx,
                Command(SplitCommand(tool, m_corvan, url, files[0].output, m_caFile), ToolName(tool) + "-split"), files,
                m_outputDir, kLargeTimeout, round, series);
        });

    // Positions in kSplitTools, where curl is at 2 and not at 1 as in MeasureLarge.
    const LinkSeries& aria2c = all[1];
    const LinkSeries& curl = all[2];
    Table table;
    table.title = "Link: " + title;
    table.header = {"tool", "wall s (min-max)", "x " + aria2c.series.label, "x curl", "MiB/s", "CPU s (min-max)",
        "connections (min-max)", "protocol", "runs ok"};
    for (const LinkSeries& series : all) {
        ReportFailures(title, series, m_report);
        const double wall = series.series.MedianWall();
        table.rows.push_back({series.series.label, MedianAndSpread(series.series.wall, 2), Ratio(series, aria2c),
            Ratio(series, curl), wall > 0.0 ? Fixed(static_cast<double>(kLargeBytes) / kMiB / wall, 1) : "-",
            MedianAndSpread(series.series.cpu, 2), ConnectionsText(series), ProtocolsText(series),
            RunsText(series.series)});
    }
    table.notes = {"One file over " + std::to_string(kLinkSplit) +
                       " connections by corvan and aria2c (ranges of at least 1 MiB for both), and over one by curl" +
                       (c.capped ? ", from nginx with limit_rate 2m: each request gets at most 2 MiB/s" : "") +
                       ". Connections are all those a run used, also the ones that replaced connections ended early. "
                       "Medians of " +
                       RoundsRunText(runs, m_plan.largeRuns, undecided(all)) +
                       ", every tool once a round in a shuffled order, fastest and slowest in brackets; a goal's "
                       "ratio is the median of the rounds' ratios with its 90 % bootstrap interval.",
        LinkNote(c.shape)};
    m_report.Add(table);
    return all;
}

}  // namespace

std::string LinkUnavailable() { return peers::EmulatedLink::Unavailable(); }

// Reports each of the nine goals on every path, either with a verdict or as "not measured", so
// that a failed set-up leaves no goal out. A case that cannot be set up does not stop the cases
// after it.
void MeasureLink(const Workspace& workspace, const LinkPlan& plan, Report& report) {
    const std::string what = std::to_string(plan.files) + " x " + std::to_string(kSmallBytes / 1024) + " KiB";
    const std::string parallel = std::to_string(kLinkParallel);
    // A shape is the delay one way in ms, then the loss per mille: {25, 0} is a round trip of 50
    // ms without loss.
    const ListCase http{{25, 0}, false};
    const ListCase https{{25, 0}, true};
    const ListCase lossy{{75, 10}, true};
    const peers::LinkShape largeShape{25, 5};
    const SplitCase capped{{25, 0}, true};
    const SplitCase lossyLarge{{75, 10}, false};
    const std::string large = Fixed(static_cast<double>(kLargeBytes) / kMiB, 0) + " MiB";
    const std::string split = std::to_string(kLinkSplit);
    const std::string one = "link " + ShapeText(http.shape) + ", " + what;
    // Goals are referred to by their index below, in the goal functions and in the ranges given to
    // notMeasured. Inserting one in the middle shifts all that follow.
    const std::string goals[] = {
        one + " over HTTP: corvan one at a time <= 1.0 x curl one at a time, on one connection",
        one + " over HTTP: corvan --parallel " + parallel + " <= 1.0 x curl -Z --parallel-max " + parallel +
            ", on at most " + parallel + " connections",
        one + " over HTTPS: corvan one at a time <= 1.0 x curl one at a time, on one connection",
        one + " over HTTPS: corvan --parallel " + parallel + " <= 1.0 x curl -Z --parallel-max " + parallel +
            " --http2, on one connection",
        "link " + ShapeText(lossy.shape) + ", " + what + " over HTTPS: corvan --parallel " + parallel +
            " <= 1.0 x the faster of curl -Z --parallel-max " + parallel + " --http2 and aria2c -i -j" + parallel,
        "link " + ShapeText(largeShape) + ", " + Fixed(static_cast<double>(kLargeBytes) / kMiB, 0) +
            " MiB over HTTPS: corvan <= 1.0 x curl",
        "link " + ShapeText(capped.shape) + ", 2 MiB/s for each connection, " + large + " over HTTPS: corvan --split " +
            split + " <= 1.0 x aria2c -x" + split + " -s" + split + " -k1M",
        "link " + ShapeText(capped.shape) + ", 2 MiB/s for each connection, " + large + " over HTTPS: corvan --split " +
            split + " <= 0.2 x curl",
        "link " + ShapeText(lossyLarge.shape) + ", " + large + " over HTTPS: corvan --split " + split +
            " <= 1.0 x aria2c -x" + split + " -s" + split + " -k1M",
    };
    // Both ends are included: (2, 3) adds two goals and (4, 4) adds one.
    const auto notMeasured = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i <= last; ++i) report.Add(Goal{goals[i], "not measured"});
    };
    if (const std::string why = LinkUnavailable(); !why.empty()) {
        report.AddProblem("link not measured: " + why);
        notMeasured(0, 8);
        return;
    }
    const peers::Pki& pki = peers::SharedPki();
    if (!pki.Ok()) {
        report.AddProblem("link not measured: " + pki.Error());
        notMeasured(0, 8);
        return;
    }
    // Has to come before the first Site is built, since from then on there are namespaces to
    // release. The early returns above leave the process's signal handling as it was.
    TearDownOnSignals();
    const LinkBench bench(workspace, plan, pki.caCert, report);
    const double oneConnection = 1.0;
    const double perDownload = kLinkParallel;
    // No finite count exceeds infinity, so a goal with this bound is decided by its time ratio
    // alone.
    const double anyCount = std::numeric_limits<double>::infinity();
    // Each case's goals from its series so far, for the verdicts and for whether to add rounds.
    const auto httpGoals = [&](const std::vector<LinkSeries>& all) {
        // Pairs like with like from kListTools: 0 with 2 are the serial runs, 1 with 3 the
        // parallel ones. Over plain HTTP each parallel download may have its own connection.
        return std::vector<Goal>{
            LinkGoal(goals[0], all[0], all[2], oneConnection), LinkGoal(goals[1], all[1], all[3], perDownload)};
    };
    const auto httpsGoals = [&](const std::vector<LinkSeries>& all) {
        // The parallel goal allows one connection here, unlike over HTTP, because HTTP/2 can carry
        // many downloads at once as streams of a single connection.
        return std::vector<Goal>{
            LinkGoal(goals[2], all[0], all[2], oneConnection), LinkGoal(goals[3], all[1], all[3], oneConnection)};
    };
    const auto lossyGoals = [&](const std::vector<LinkSeries>& all) {
        const LinkSeries& curl = all[3];
        const LinkSeries& aria2c = all[5];
        // The peer is the one with the lower median, curl on a tie: at 5.0 s for curl and 4.2 s
        // for aria2c it is aria2c. The choice is made anew at each call and can change as rounds
        // are added. If neither was measured, curl is passed on and LinkGoal says "not measured".
        const bool curlFaster = !aria2c.series.Measured() ||
                                (curl.series.Measured() && curl.series.MedianWall() <= aria2c.series.MedianWall());
        return std::vector<Goal>{LinkGoal(goals[4], all[1], curlFaster ? curl : aria2c, anyCount)};
    };
    const auto largeGoals = [&](const std::vector<LinkSeries>& all) {
        return std::vector<Goal>{LinkGoal(goals[5], all[0], all[1], anyCount)};
    };
    const auto cappedGoals = [&](const std::vector<LinkSeries>& all) {
        // At 2 MiB/s, curl's single connection needs about 32 s for 64 MiB, so the limit of 0.2
        // asks corvan for about 6.4 s.
        return std::vector<Goal>{
            LinkGoal(goals[6], all[0], all[1], anyCount), LinkGoal(goals[7], all[0], all[2], anyCount, 0.2)};
    };
    const auto lossyLargeGoals = [&](const std::vector<LinkSeries>& all) {
        return std::vector<Goal>{LinkGoal(goals[8], all[0], all[1], anyCount)};
    };
    // The goal function is copied into the result, so the predicate does not depend on the
    // parameter's lifetime. What that function captures by reference are locals of MeasureLink,
    // which outlive the call that uses the predicate.
    const auto undecidedBy = [](const auto& goalsOf) {
        return [goalsOf](const std::vector<LinkSeries>& all) { return AnyUndecided(goalsOf(all)); };
    };
    const auto add = [&](const std::vector<Goal>& decided) {
        for (const Goal& goal : decided) report.Add(goal);
    };
    // The rounds are steered by the same goals that are then reported. A vector that is not empty
    // can still hold series without a counted run; LinkGoal deals with those.
    if (const std::vector<LinkSeries> all = bench.MeasureList(http, undecidedBy(httpGoals)); !all.empty()) {
        add(httpGoals(all));
    } else {
        notMeasured(0, 1);
    }
    if (const std::vector<LinkSeries> all = bench.MeasureList(https, undecidedBy(httpsGoals)); !all.empty()) {
        add(httpsGoals(all));
    } else {
        notMeasured(2, 3);
    }
    if (const std::vector<LinkSeries> all = bench.MeasureList(lossy, undecidedBy(lossyGoals)); !all.empty()) {
        add(lossyGoals(all));
    } else {
        notMeasured(4, 4);
    }
    if (const std::vector<LinkSeries> all = bench.MeasureLarge(largeShape, undecidedBy(largeGoals)); !all.empty()) {
        add(largeGoals(all));
    } else {
        notMeasured(5, 5);
    }
    // This case decides two goals, against aria2c and against curl, so rounds go on within the
    // bounds while either is open.
    if (const std::vector<LinkSeries> all = bench.MeasureSplit(capped, undecidedBy(cappedGoals)); !all.empty()) {
        add(cappedGoals(all));
    } else {
        notMeasured(6, 7);
    }
    if (const std::vector<LinkSeries> all = bench.MeasureSplit(lossyLarge, undecidedBy(lossyLargeGoals));
        !all.empty()) {
        add(lossyLargeGoals(all));
    } else {
        notMeasured(8, 8);
    }
}

}  // namespace bench
