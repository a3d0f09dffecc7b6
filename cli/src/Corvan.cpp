#include "cli/Corvan.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Interrupts.h"
#include "Settings.h"
#include "Terminal.h"
#include "TerminalPrompt.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleDisplay.h"
#include "cli/CorvanDownloader.h"
#include "platform/AfxResources.h"
#include "platform/crypt32.h"
#include "progress/ProgressTexts.h"

namespace cli {
namespace {

// Continue with the next step, or leave with this status.
using Step = std::optional<ExitStatus>;

void PrintError(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    WriteAll(STDERR_FILENO, "corvan: " + text + "\n");
}

ExitStatus UsageError(const std::string& text) {
    PrintError(text);
    WriteAll(STDERR_FILENO, "Try 'corvan --help' for more information.\n");
    return ExitStatus::Refused;
}

bool IsReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// An unanswered question: interrupted when a signal is waiting, else the input ended.
ExitStatus Unanswered(int interruptFd) {
    if (IsReadable(interruptFd)) return ExitStatus::Interrupted;
    PrintError("no answer");
    return ExitStatus::Refused;
}

Step ResolveTarget(const Options& options, Resolved& resolved) {
    if (!options.output.empty()) {
        resolved.target = options.output;
        if (!NamesAFile(resolved.target)) return UsageError("'" + resolved.target + "' names no file");
    } else {
        const std::optional<std::string> name = FileNameFromUrl(options.url);
        if (!name) return UsageError("cannot read the URL '" + options.url + "'");
        if (!NamesAFile(*name)) return UsageError("the URL names no file; give FILE or --output");
        resolved.target = *name;
    }
    std::error_code error;
    if (std::filesystem::is_directory(resolved.target, error)) {
        return UsageError("'" + resolved.target + "' is a directory");
    }
    if (options.resumeFrom) resolved.resumeOffset = *options.resumeFrom;
    if (options.continueDownload) {
        const std::uintmax_t size = std::filesystem::file_size(resolved.target, error);
        resolved.resumeOffset = error ? 0 : size;
    }
    return std::nullopt;
}

Step ConfirmOverwrite(const Options& options, const Resolved& resolved, bool terminal, int interruptFd) {
    std::error_code error;
    if (options.overwrite || options.continueDownload || resolved.resumeOffset != 0 ||
        !std::filesystem::exists(resolved.target, error)) {
        return std::nullopt;
    }
    if (!terminal) {
        PrintError("'" + resolved.target + "' exists; --overwrite replaces it, --continue resumes it");
        return ExitStatus::Refused;
    }
    const std::string question = progress::OverwriteQuestionText(resolved.target.c_str()).str() + " (y/N) ";
    const std::optional<std::string> answer = Ask(question, true, interruptFd);
    if (!answer) return Unanswered(interruptFd);
    if (*answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "Yes") return std::nullopt;
    PrintError("'" + resolved.target + "' was left as it is");
    return ExitStatus::Refused;
}

Step ResolvePassword(const std::optional<Credentials>& credentials, const char* variable, const char* whose,
                     bool terminal, int interruptFd, std::string& password) {
    if (!credentials) return std::nullopt;
    if (credentials->password) {
        password = *credentials->password;
    } else if (const char* fromEnvironment = std::getenv(variable)) {
        password = fromEnvironment;
    } else if (terminal) {
        const std::optional<std::string> answer =
            Ask(std::string(whose) + " password for " + credentials->userName + ": ", false, interruptFd);
        if (!answer) return Unanswered(interruptFd);
        password = *answer;
    }
    return std::nullopt;
}

Step UseCaCertificates(const Options& options) {
    if (options.caCert.empty()) return std::nullopt;
    if (access(options.caCert.c_str(), R_OK) != 0) return UsageError("cannot read '" + options.caCert + "'");
    // The HTTP layer reads the authorities from here instead of the system's store.
    setenv("SSL_CERT_FILE", options.caCert.c_str(), 1);
    return std::nullopt;
}

struct CertificateFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};

Step UseClientCertificate(const Options& options, CCorvaner2& engine) {
    if (options.clientCert.empty()) return std::nullopt;
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(platform::LoadCertificateContext(
        options.clientCert.c_str(), options.clientKey.empty() ? nullptr : options.clientKey.c_str(),
        std::getenv("CORVAN_CERT_PASSWORD")));
    if (!certificate) {
        PrintError("cannot load the client certificate '" + options.clientCert +
                   "': " + GetErrorText(GetLastError()).str());
        return ExitStatus::Refused;
    }
    if (!engine.SetClientCertificate(certificate.get())) {
        PrintError("cannot use the client certificate '" + options.clientCert + "'");
        return ExitStatus::Refused;
    }
    return std::nullopt;
}

DisplayMode ChooseDisplay(const Options& options) {
    if (options.quiet) return DisplayMode::Quiet;
    return IsTerminal(STDERR_FILENO) ? DisplayMode::Terminal : DisplayMode::Plain;
}

ULONGLONG Now() { return GetTickCount64(); }

// The engine keeps a new target that received bytes; the user learns how to finish it.
void TellWhatWasKept(const std::string& target, bool existedBefore) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (existedBefore || error || size == 0) return;
    PrintError("kept " + std::to_string(size) + " bytes in '" + target + "'; -c finishes the file");
}

// The download runs on a worker so that this thread stays free to hear an interruption.
ExitStatus RunDownload(CorvanDownloader& downloader, ConsoleDisplay& display, const InterruptWatch& interrupts,
                       WakeFd& promptCancel, const std::string& target) {
    WakeFd finished;
    if (!finished.Ok()) {
        PrintError("cannot start the download");
        return ExitStatus::Failed;
    }
    std::error_code error;
    const bool existedBefore = std::filesystem::exists(target, error);
    const ULONGLONG start = Now();
    bool succeeded = false;
    std::thread worker([&] {
        succeeded = downloader.Download();
        finished.Set();
    });
    if (WaitForEither(finished.Fd(), interrupts.Fd()) == Woken::Second) {
        display.StopProgress();
        downloader.Abort();
        downloader.ShowAborting();
        promptCancel.Set();
        worker.join();
        display.Finish(std::nullopt);
        TellWhatWasKept(target, existedBefore);
        return ExitStatus::Interrupted;
    }
    worker.join();
    if (!succeeded) {
        display.Finish(std::nullopt);
        PrintError(downloader.ErrorText().IsEmpty() ? "the download failed" : downloader.ErrorText().str());
        TellWhatWasKept(target, existedBefore);
        return ExitStatus::Failed;
    }
    display.Finish(Summary{target, downloader.BytesReceived(), Now() - start});
    return ExitStatus::Success;
}

ExitStatus Run(const Options& options) {
    InterruptWatch interrupts;
    WakeFd promptCancel;
    if (!interrupts.Ok() || !promptCancel.Ok()) {
        PrintError("cannot watch for interruptions");
        return ExitStatus::Failed;
    }
    // A reader that went away ends our output, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    platform::SetAppName("corvan");

    const bool terminal = IsTerminal(STDIN_FILENO);
    Resolved resolved;
    if (Step step = ResolveTarget(options, resolved)) return *step;
    if (Step step = ConfirmOverwrite(options, resolved, terminal, interrupts.Fd())) return *step;
    if (Step step = ResolvePassword(options.server, "CORVAN_PASSWORD", "Server", terminal, interrupts.Fd(),
                                    resolved.serverPassword)) {
        return *step;
    }
    if (Step step = ResolvePassword(options.proxy, "CORVAN_PROXY_PASSWORD", "Proxy", terminal, interrupts.Fd(),
                                    resolved.proxyPassword)) {
        return *step;
    }
    if (Step step = UseCaCertificates(options)) return *step;

    ConsoleDisplay display(ChooseDisplay(options), [](std::string_view text) { WriteAll(STDERR_FILENO, text); },
                           Now);
    TerminalPrompt prompt(promptCancel.Fd());
    CorvanDownloader downloader(display, terminal ? &prompt : nullptr, Now);
    ApplyOptions(options, resolved, downloader);
    if (Step step = UseClientCertificate(options, downloader)) return *step;
    return RunDownload(downloader, display, interrupts, promptCancel, resolved.target);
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
