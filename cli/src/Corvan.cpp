/*
 * Takes the program from its arguments to its exit status. RunCorvan parses a copy of the
 * arguments and answers help and version itself; a download goes on to Run. Run sets up the
 * interruption watches, gathers the URLs from the command line and then the list file, and
 * downloads a single URL, several in parallel or several in turn. The preparing steps return a
 * Step, which is empty to go on or holds the exit status to stop with.
 */
#include "cli/Corvan.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Interrupts.h"
#include "ParallelRun.h"
#include "Report.h"
#include "Terminal.h"
#include "UrlDownload.h"
#include "cli/CommandLine.h"
#include "cli/UrlParts.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/ConnectionPool.h"

using namespace tolvarn2;

namespace cli {
namespace {

// Has to run before the first download, because the path is handed over through the process
// environment, where it replaces a value already set.
Step UseCaCertificates(const Options& options) {
    if (options.caCert.empty()) return std::nullopt;
    if (access(options.caCert.c_str(), R_OK) != 0) return UsageError("cannot read '" + options.caCert + "'");
    // The HTTP layer reads the authorities from here instead of the system's store.
    setenv("SSL_CERT_FILE", options.caCert.c_str(), 1);
    return std::nullopt;
}

// Read with the C library, not iostreams: those would bring the stream objects and every
// locale facet into each start of corvan.
Step ReadUrlList(const std::string& path, std::vector<std::string>& urls) {
    // Standard input stays open for the rest of the process. A failed fopen does not get here, as
    // unique_ptr skips its deleter for null.
    const auto closeUnlessStdin = [](FILE* file) {
        if (file != stdin) std::fclose(file);
    };
    const std::unique_ptr<FILE, decltype(closeUnlessStdin)> file(
        path == "-" ? stdin : std::fopen(path.c_str(), "re"), closeUnlessStdin);
    if (!file) return UsageError("cannot read '" + path + "'");
    struct Line {
        // getline allocates this buffer, grows it and reuses it for the next line, so each URL is
        // copied out before the next read. The destructor frees it on every return.
        char* data = nullptr;
        std::size_t capacity = 0;
        ~Line() { std::free(data); }
    } line;
    for (ssize_t length; (length = getline(&line.data, &line.capacity, file.get())) >= 0;) {
        const std::string_view text =
            platform::Trimmed(std::string_view(line.data, static_cast<std::size_t>(length)), platform::kWhiteSpace);
        if (text.empty() || text.front() == '#') continue;
        urls.emplace_back(text);
    }
    // getline returns -1 both at the end of the file and on a read error; ferror tells them apart.
    if (std::ferror(file.get()) != 0) return UsageError("cannot read '" + path + "'");
    return std::nullopt;
}

ExitStatus Run(const Options& options) {
    InterruptWatch interrupts;
    if (!interrupts.Ok()) {
        PrintError("cannot watch for interruptions");
        return ExitStatus::Failed;
    }
    // A reader that went away ends our output, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    platform::SetAppName("corvan");

    std::vector<std::string> urls = options.urls;
    if (!options.inputFile.empty()) {
        if (Step step = ReadUrlList(options.inputFile, urls)) return *step;
    }
    // CheckCombinations accepts a list file unread, so one with nothing but blank lines and
    // comments is caught here.
    if (urls.empty()) return UsageError("no URL given");
    if (Step step = UseCaCertificates(options)) return *step;

    AbortWatch aborts(interrupts);
    if (!aborts.Ok()) {
        PrintError("cannot watch for interruptions");
        return ExitStatus::Failed;
    }
    const RunContext run{
        options, interrupts, aborts, IsTerminal(STDIN_FILENO), std::make_shared<platform::ConnectionPool>()};
    if (urls.size() == 1) return DownloadUrl(run, urls.front());
    if (options.parallel > 1) return RunInParallel(run, urls);

    // One after another; the first failure decides the exit status.
    std::optional<ExitStatus> firstFailure;
    std::size_t succeeded = 0;
    for (const std::string& url : urls) {
        const ExitStatus status = DownloadUrl(run, url);
        // An interruption ends the whole run without the closing count; after another failure the
        // next URL is still tried.
        if (status == ExitStatus::Interrupted) return status;
        if (status == ExitStatus::Success) {
            ++succeeded;
            continue;
        }
        PrintError("the download of " + SplitCredentials(url).url + " failed");
        if (!firstFailure) firstFailure = status;
    }
    // Quiet drops the count only when every download succeeded.
    if (!options.quiet || firstFailure) {
        WriteAll(
            STDERR_FILENO, std::to_string(succeeded) + " of " + std::to_string(urls.size()) + " downloads succeeded\n");
    }
    return firstFailure.value_or(ExitStatus::Success);
}

}  // namespace
ExitStatus RunCorvan(int argc, char** argv) {
    // The copy must come first, since the next call overwrites passwords in argv. With argc 0 both
    // ends are argv + 1, which gives an empty vector.
    const std::vector<std::string> copies(argv + 1, argv + std::max(argc, 1));
    BlankCommandLinePasswords(argc, argv);
    const std::vector<std::string_view> args(copies.begin(), copies.end());

    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.options) return UsageError(parsed.error);
    switch (parsed.options->action) {
        case Action::Help:
            WriteAll(STDOUT_FILENO, UsageText());
            return ExitStatus::Success;
        case Action::Version:
            WriteAll(STDOUT_FILENO, std::string("corvan ") + TOLVARN_VERSION + "\n");
            return ExitStatus::Success;
        case Action::Download:
            break;
    }
    return Run(*parsed.options);
}

}  // namespace cli
