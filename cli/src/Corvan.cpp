#include "cli/Corvan.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include "Interrupts.h"
#include "Report.h"
#include "Terminal.h"
#include "UrlDownload.h"
#include "cli/CommandLine.h"
#include "platform/AfxResources.h"

namespace cli {
namespace {

Step UseCaCertificates(const Options& options) {
    if (options.caCert.empty()) return std::nullopt;
    if (access(options.caCert.c_str(), R_OK) != 0) return UsageError("cannot read '" + options.caCert + "'");
    // The HTTP layer reads the authorities from here instead of the system's store.
    setenv("SSL_CERT_FILE", options.caCert.c_str(), 1);
    return std::nullopt;
}

Step ReadUrlList(const std::string& path, std::vector<std::string>& urls) {
    std::ifstream file;
    if (path != "-") {
        file.open(path);
        if (!file) return UsageError("cannot read '" + path + "'");
    }
    std::istream& in = path == "-" ? std::cin : file;
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        urls.push_back(line.substr(first, last - first + 1));
    }
    if (in.bad()) return UsageError("cannot read '" + path + "'");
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
    if (urls.empty()) return UsageError("no URL given");
    if (Step step = UseCaCertificates(options)) return *step;

    const RunContext run{options, interrupts, IsTerminal(STDIN_FILENO)};
    if (urls.size() == 1) return DownloadUrl(run, urls.front());

    // One after another; the first failure decides the exit status.
    std::optional<ExitStatus> firstFailure;
    std::size_t succeeded = 0;
    for (const std::string& url : urls) {
        const ExitStatus status = DownloadUrl(run, url);
        if (status == ExitStatus::Interrupted) return status;
        if (status == ExitStatus::Success) {
            ++succeeded;
        } else if (!firstFailure) {
            firstFailure = status;
        }
    }
    if (!options.quiet || firstFailure) {
        WriteAll(
            STDERR_FILENO, std::to_string(succeeded) + " of " + std::to_string(urls.size()) + " downloads succeeded\n");
    }
    return firstFailure.value_or(ExitStatus::Success);
}

}  // namespace
ExitStatus RunCorvan(int argc, char** argv) {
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
