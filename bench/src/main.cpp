// tolvarn_bench: measures our downloader against the tools people use instead, on loopback
// and across an emulated link.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CancelLatency.h"
#include "DialogOverhead.h"
#include "Https.h"
#include "Link.h"
#include "Machine.h"
#include "Options.h"
#include "ResultsText.h"
#include "SmallFiles.h"
#include "SpeedLimit.h"
#include "Throughput.h"
#include "peers/Nginx.h"
#include "peers/Pki.h"
#include "peers/TempDir.h"

namespace {

using namespace bench;

constexpr std::uint64_t kLimitedFile = 20'000'000;
constexpr std::uint64_t kSmallLimitedFile = 1 << 20;
constexpr std::uint64_t kSmallFile = 4096;
constexpr std::uint64_t kFastLimit = 1'000'000;
constexpr std::uint64_t kSlowLimit = 256'000;

enum Exit { kAllPassed = 0, kMissed = 1, kCannotRun = 2 };

// The proxies of the environment are for the outside world, never for loopback runs.
void ForgetProxies() {
    for (const char* name :
        {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

bool MakeDir(const std::string& path) {
    std::error_code failed;
    std::filesystem::create_directories(path, failed);
    return !failed && ::chmod(path.c_str(), 0700) == 0;
}

Served Serve(const peers::Nginx& nginx, const std::string& name, std::uint64_t size) {
    const std::string path = nginx.PutFile(name, size);
    return {path.empty() ? std::string() : nginx.HttpUrl("/files/" + name), path, size};
}

bool IsLoopback(Section section) { return section != Section::Link; }

// The loopback sections against nginx on 127.0.0.1; false when they cannot run at all.
bool MeasureLoopback(const Options& options, const Workspace& workspace, Report& report) {
    const peers::Nginx nginx;
    if (!nginx.Ok()) {
        std::fprintf(stderr, "tolvarn_bench: %s\n", nginx.Error().c_str());
        return false;
    }
    std::fputs("preparing the files...\n", stderr);
    const Served big = Serve(nginx, "big.bin", options.bigFileBytes);
    const Served limited = Serve(nginx, "limited.bin", kLimitedFile);
    const Served small = Serve(nginx, "small.bin", kSmallLimitedFile);
    const Served tiny = Serve(nginx, "4k.bin", kSmallFile);
    if (big.path.empty() || limited.path.empty() || small.path.empty() || tiny.path.empty()) {
        std::fputs("tolvarn_bench: cannot write the served files\n", stderr);
        return false;
    }

    const auto wanted = [&](Section section) { return options.sections.count(section) != 0; };
    if (wanted(Section::Throughput)) {
        std::fputs("throughput...\n", stderr);
        MeasureThroughput(workspace, big, options.throughputRuns, report);
    }
    if (wanted(Section::Https)) {
        std::fputs("https...\n", stderr);
        const peers::Pki& pki = peers::SharedPki();
        if (!pki.Ok()) {
            report.AddProblem("HTTPS not measured: " + pki.Error());
        } else {
            const Served secure{nginx.HttpsUrl(peers::Tls::Good, "/files/big.bin"), big.path, big.size};
            MeasureHttps(workspace, secure, pki.caCert, nginx, options.httpsRuns, report);
        }
    }
    if (wanted(Section::SmallFiles)) {
        std::fputs("small files...\n", stderr);
        MeasureSmallFiles(workspace, tiny, options.smallCount, options.smallRuns, report);
    }
    if (wanted(Section::SpeedLimit)) {
        std::fputs("speed limit...\n", stderr);
        MeasureSpeedLimit(workspace, {"20 MB at 1000 KB/s", limited, kFastLimit}, options.limitRuns, report);
        MeasureSpeedLimit(workspace, {"1 MiB at 256 KB/s", small, kSlowLimit}, options.limitRuns, report);
    }
    if (wanted(Section::Cancel)) {
        std::fputs("cancel latency...\n", stderr);
        MeasureCancelLatency(workspace, small, options.cancelRuns, report);
    }
    if (wanted(Section::Dialog)) {
        if (options.dialog.empty()) {
            report.AddProblem("dialog overhead not measured: no --dialog host given");
        } else {
            std::fputs("dialog overhead...\n", stderr);
            MeasureDialogOverhead(workspace, big, options.dialogRuns, report);
        }
    }
    return true;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Run(const Options& options) {
    if (!IsTmpfs(options.tmpfs)) {
        std::fprintf(stderr, "tolvarn_bench: %s is no tmpfs\n", options.tmpfs.c_str());
        return kCannotRun;
    }
    // Our temp dirs and nginx's docroot land on the tmpfs through TMPDIR.
    ::setenv("TMPDIR", options.tmpfs.c_str(), 1);
    ForgetProxies();

    const peers::TempDir work;
    Workspace workspace;
    workspace.programs = {options.corvan, options.dialog, options.floor, options.windowFloor};
    workspace.outputDir = work.File("out");
    workspace.logDir = options.logs.empty() ? work.File("logs") : options.logs;
    const std::string runtimeDir = work.File("runtime");
    if (!work.Ok() || !MakeDir(workspace.outputDir) || !MakeDir(workspace.logDir) || !MakeDir(runtimeDir)) {
        std::fprintf(stderr, "tolvarn_bench: cannot prepare %s\n", work.Path().c_str());
        return kCannotRun;
    }
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);

    const bool loopback = std::any_of(options.sections.begin(), options.sections.end(), IsLoopback);
    const bool link = options.sections.count(Section::Link) != 0;
    Report report;
    const std::vector<std::string> machine = DescribeMachine();
    std::vector<std::string> preamble;
    if (loopback) {
        if (!options.label.empty()) preamble.push_back(options.label);
        preamble.insert(preamble.end(), machine.begin(), machine.end());
    }
    if (link) {
        std::string line = kLinkPreamble;
        if (!options.label.empty()) line += options.label + "; ";
        for (const std::string& part : machine) line += part + "; ";
        preamble.push_back(line + LinkToolVersions());
    }
    report.SetPreamble(std::move(preamble));

    if (loopback && !MeasureLoopback(options, workspace, report)) return kCannotRun;
    if (link) {
        MeasureLink(workspace, {options.linkFiles, options.linkRuns, options.linkLargeRuns}, report);
    }

    std::fputs(report.Markdown().c_str(), stdout);
    if (!options.results.empty()) {
        // The sections not measured keep their results from the file.
        const ResultsText merged =
            MergeResults(report.Text(), ParseResults(ReadWhole(options.results)), loopback, link);
        std::ofstream out(options.results, std::ios::trunc);
        out << Render(merged);
        if (!out) {
            std::fprintf(stderr, "tolvarn_bench: cannot write %s\n", options.results.c_str());
            return kCannotRun;
        }
    }
    return report.AllPassed() ? kAllPassed : kMissed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = bench::ParseOptions(argc, argv);
    if (!options) return argc == 2 && std::string_view(argv[1]) == "--help" ? kAllPassed : kCannotRun;
    return Run(*options);
}
