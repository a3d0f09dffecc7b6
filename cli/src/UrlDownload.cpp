#include "UrlDownload.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "EnvironmentProxy.h"
#include "Report.h"
#include "Settings.h"
#include "Terminal.h"
#include "TerminalPrompt.h"
#include "cli/ConsoleDisplay.h"
#include "cli/CorvanDownloader.h"
#include "cli/FileOrigin.h"
#include "cli/Retry.h"
#include "cli/UrlParts.h"
#include "platform/Digest.h"
#include "platform/crypt32.h"
#include "progress/ProgressTexts.h"

namespace cli {
namespace {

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

bool IsStreamTarget(const Resolved& resolved) { return resolved.target.empty(); }

Step ResolveTarget(const Options& options, Resolved& resolved, BodySink& sink) {
    sink = BodySink::File;
    if (IsStreamOutput(options.output)) {
        sink = options.output == "-" ? BodySink::StandardOutput : BodySink::Discard;
        return std::nullopt;
    }
    if (!options.output.empty()) {
        resolved.target = options.output;
        if (!NamesAFile(resolved.target)) return UsageError("'" + resolved.target + "' names no file");
    } else {
        const std::optional<std::string> name = DefaultFileName(resolved.url);
        if (!name) return UsageError("the URL names no file; give FILE or --output");
        resolved.target = *name;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(resolved.target, error);
    if (std::filesystem::is_directory(status)) return UsageError("'" + resolved.target + "' is a directory");
    // Opening a FIFO would wait for a reader; with --overwrite the engine says why it refuses one.
    if (std::filesystem::is_fifo(status) && !options.overwrite) {
        return UsageError("'" + resolved.target + "' is a FIFO, not a file");
    }
    if (options.resumeFrom && *options.resumeFrom != 0 && !std::filesystem::exists(status)) {
        return UsageError("'" + resolved.target + "' does not exist: there is nothing to resume");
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
    if (IsStreamTarget(resolved) || options.overwrite || options.continueDownload || resolved.resumeOffset != 0 ||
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

struct CertificateFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};

Step UseClientCertificate(const Options& options, CCorvaner2& engine) {
    if (options.clientCert.empty()) return std::nullopt;
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(
        platform::LoadCertificateContext(options.clientCert.c_str(),
            options.clientKey.empty() ? nullptr : options.clientKey.c_str(), std::getenv("CORVAN_CERT_PASSWORD")));
    if (!certificate) {
        PrintError(
            "cannot load the client certificate '" + options.clientCert + "': " + GetErrorText(GetLastError()).str());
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

// The engine keeps a new target that received bytes; the user learns how to finish it. A
// streamed body (no target) keeps nothing.
void TellWhatWasKept(const std::string& target, bool existedBefore) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (existedBefore || error || size == 0) return;
    PrintError("kept " + std::to_string(size) + " bytes in '" + target + "'; -c finishes the file");
}

std::string SecondsText(ULONGLONG milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (const ULONGLONG rest = milliseconds % 1000; rest != 0) {
        std::string fraction = std::to_string(rest + 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

enum class Attempt { Succeeded, Failed, Interrupted, TimedOut };

// The download runs on a worker so that this thread stays free to hear an interruption
// and to watch the time.
Attempt RunAttempt(CorvanDownloader& downloader, ConsoleDisplay& display, const InterruptWatch& interrupts,
    WakeFd& promptCancel, std::optional<ULONGLONG> deadline) {
    WakeFd finished;
    if (!finished.Ok()) {
        PrintError("cannot start the download");
        return Attempt::Failed;
    }
    bool succeeded = false;
    std::thread worker([&] {
        succeeded = downloader.Download();
        finished.Set();
    });
    std::optional<ULONGLONG> timeout;
    if (deadline) timeout = *deadline > Now() ? *deadline - Now() : 0;
    const Woken woken = WaitForEither(finished.Fd(), interrupts.Fd(), timeout);
    if (woken != Woken::First) {
        display.StopProgress();
        downloader.Abort();
        if (woken == Woken::Second) downloader.ShowAborting();
        promptCancel.Set();
        worker.join();
        display.Finish(std::nullopt);
        return woken == Woken::Second ? Attempt::Interrupted : Attempt::TimedOut;
    }
    worker.join();
    return succeeded ? Attempt::Succeeded : Attempt::Failed;
}

// The proxy a connection went to, for the report of one that failed; none: it went to the origin.
std::optional<std::string> ProxyTried(const Options& options, const CorvanDownloader& downloader) {
    if (options.proxyServer) return *options.proxyServer;
    if (options.direct) return std::nullopt;
    const std::optional<EnvironmentProxy> proxy =
        ProxyFromEnvironment(downloader.Secure() ? "https" : "http", downloader.ServerName().str());
    if (!proxy) return std::nullopt;
    return SplitCredentials(proxy->value).url + " (" + proxy->variable + ")";
}

// One line after the report that names the cause, or says what to do about it.
void PrintHint(const Options& options, const CorvanDownloader& downloader) {
    const std::optional<Failure>& failure = downloader.LastFailure();
    if (!failure) return;
    if (!failure->httpStatus && failure->code == ERROR_WINHTTP_CANNOT_CONNECT) {
        if (const std::optional<std::string> proxy = ProxyTried(options, downloader)) {
            PrintError("cannot connect to the proxy " + *proxy);
        } else {
            PrintError("cannot connect to " + downloader.ServerName().str() + " port " +
                       std::to_string(downloader.ServerPort()));
        }
    } else if (failure->httpStatus && failure->code == HTTP_STATUS_DENIED) {
        PrintError(downloader.m_serverUserName.IsEmpty()
                       ? std::string("the server asks for credentials: give them with -u USER[:PASSWORD]")
                       : "the server refused the credentials of " + downloader.m_serverUserName.str());
    } else if (failure->httpStatus && failure->code == HTTP_STATUS_PROXY_AUTH_REQ) {
        if (options.direct) {
            PrintError("the origin server asked for proxy credentials, but --direct uses no proxy");
        } else {
            PrintError(downloader.m_proxyUserName.IsEmpty()
                           ? std::string("the proxy asks for credentials: give them with --proxy-user USER[:PASSWORD]")
                           : "the proxy refused the credentials of " + downloader.m_proxyUserName.str());
        }
    }
}

std::optional<std::string> VerifyExistingFile(const Checksum& checksum, const std::string& path) {
    const std::string actual = platform::FileDigest(path, checksum.algorithm).value_or("");
    if (actual == checksum.hex) return std::nullopt;
    return ChecksumMismatchText(checksum, actual);
}

// The validators stored with the target, when they belong to this URL and can prove a resume.
std::optional<FileOrigin> StoredOrigin(const Resolved& resolved) {
    if (IsStreamTarget(resolved) || resolved.resumeOffset == 0) return std::nullopt;
    const std::optional<FileOrigin> origin = ReadFileOrigin(resolved.target);
    if (!origin || origin->url != resolved.url || IfRangeValue(*origin).empty()) return std::nullopt;
    return origin;
}

// The size of the remote file from a HEAD request, for a 416 that did not name it; how the
// request ended, the size only when it succeeded.
Attempt RemoteSize(const Options& options, const Resolved& resolved, const RunContext& run,
    std::optional<ULONGLONG> deadline, std::optional<ULONGLONG>& size) {
    ConsoleDisplay quiet(
        DisplayMode::Quiet, [](std::string_view) {}, Now);
    CorvanDownloader probe(quiet, nullptr, Now, TransferPlan{BodySink::Discard, {}, {}, std::nullopt});
    Resolved head = resolved;
    head.target.clear();
    head.resumeOffset = 0;
    ApplyOptions(options, head, probe);
    probe.m_verb = "HEAD";
    if (UseClientCertificate(options, probe)) return Attempt::Failed;
    WakeFd cancel;
    const Attempt outcome = RunAttempt(probe, quiet, run.interrupts, cancel, deadline);
    if (outcome == Attempt::Succeeded) size = probe.ContentLength();
    return outcome;
}

// A 416 to a resume: the file is complete only when the remote one is exactly as long as the offset.
ExitStatus NothingLeftToResume(
    const Options& options, const Resolved& resolved, ULONGLONG remoteSize, ConsoleDisplay& display) {
    const std::string offset = std::to_string(resolved.resumeOffset);
    if (remoteSize < resolved.resumeOffset) {
        PrintError(options.continueDownload
                       ? "the local file '" + resolved.target + "' (" + offset +
                             " bytes) is larger than the remote file (" + std::to_string(remoteSize) + " bytes)"
                       : "the remote file (" + std::to_string(remoteSize) + " bytes) ends before the offset " + offset);
        return ExitStatus::Failed;
    }
    if (remoteSize > resolved.resumeOffset) {
        PrintError("the server refused the range from byte " + offset + " of a remote file of " +
                   std::to_string(remoteSize) + " bytes (Response Code:416); '" + resolved.target +
                   "' was left as it is");
        return ExitStatus::Failed;
    }
    display.ShowStatus("'" + resolved.target + "' is already complete (" + offset + " bytes)");
    if (options.checksum) {
        if (const std::optional<std::string> mismatch = VerifyExistingFile(*options.checksum, resolved.target)) {
            PrintError(*mismatch);
            return ExitStatus::Failed;
        }
    }
    return ExitStatus::Success;
}

}  // namespace

ExitStatus DownloadUrl(const RunContext& run, const std::string& urlText) {
    const Options& options = run.options;
    const SplitUrl split = SplitCredentials(urlText);
    Resolved resolved;
    resolved.url = split.url;
    BodySink sink = BodySink::File;
    if (Step step = ResolveTarget(options, resolved, sink)) return *step;
    if (Step step = ConfirmOverwrite(options, resolved, run.terminal, run.interrupts.Fd())) return *step;
    const std::optional<Credentials> server = options.server ? options.server : split.credentials;
    if (Step step = ResolvePassword(
            server, "CORVAN_PASSWORD", "Server", run.terminal, run.interrupts.Fd(), resolved.serverPassword)) {
        return *step;
    }
    if (Step step = ResolvePassword(options.proxy, "CORVAN_PROXY_PASSWORD", "Proxy", run.terminal, run.interrupts.Fd(),
            resolved.proxyPassword)) {
        return *step;
    }

    std::error_code error;
    const bool existedBefore = !IsStreamTarget(resolved) && std::filesystem::exists(resolved.target, error);
    const std::uintmax_t sizeBefore = existedBefore ? std::filesystem::file_size(resolved.target, error) : 0;
    // Written in place (new, or resumed): worth recording where it came from.
    bool inPlace = !existedBefore || resolved.resumeOffset != 0;
    std::optional<ULONGLONG> deadline;
    if (options.maxTimeSeconds) deadline = Now() + static_cast<ULONGLONG>(*options.maxTimeSeconds * 1000.0);
    const std::string shownTarget = IsStreamTarget(resolved) ? options.output : resolved.target;

    // What the attempts share: the remote file a resume must continue (stored with the
    // target, or this run's first answer, so a file system without user attributes is
    // covered too), the digest of a stream and the bytes of every attempt.
    std::optional<FileOrigin> known = StoredOrigin(resolved);
    std::unique_ptr<platform::Digest> streamDigest;
    if (options.checksum && sink != BodySink::File) {
        streamDigest = std::make_unique<platform::Digest>(options.checksum->algorithm);
    }
    ULONGLONG received = 0;
    bool restarted = false;

    Options withCredentials = options;
    withCredentials.server = server;
    const unsigned attempts = options.retries + 1;
    for (unsigned attempt = 1;;) {
        ConsoleDisplay display(
            ChooseDisplay(options), [](std::string_view text) { WriteAll(STDERR_FILENO, text); }, Now);
        if (restarted && resolved.resumeOffset == 0 && attempt == 1) {
            display.ShowStatus("The remote file has changed: downloading it again from byte 0");
        }
        WakeFd promptCancel;
        TerminalPrompt prompt(promptCancel.Fd());
        TransferPlan plan{sink, inPlace ? resolved.url : std::string(),
            resolved.resumeOffset != 0 ? known : std::nullopt, options.checksum, streamDigest.get()};
        CorvanDownloader downloader(
            display, run.terminal && promptCancel.Ok() ? &prompt : nullptr, Now, std::move(plan));
        ApplyOptions(withCredentials, resolved, downloader);
        if (Step step = UseClientCertificate(options, downloader)) return *step;

        // An interrupt or --max-time ends the download in every request it makes.
        const auto ended = [&](Attempt outcome) -> std::optional<ExitStatus> {
            if (outcome == Attempt::Interrupted) {
                TellWhatWasKept(resolved.target, existedBefore);
                return ExitStatus::Interrupted;
            }
            if (outcome == Attempt::TimedOut) {
                PrintError("the download took longer than " +
                           SecondsText(static_cast<ULONGLONG>(*options.maxTimeSeconds * 1000.0)) + " (--max-time)");
                TellWhatWasKept(resolved.target, existedBefore);
                return ExitStatus::Failed;
            }
            return std::nullopt;
        };

        const ULONGLONG start = Now();
        const Attempt outcome = RunAttempt(downloader, display, run.interrupts, promptCancel, deadline);
        received += downloader.BytesReceived();
        if (!known && downloader.Answer() && !IfRangeValue(*downloader.Answer()).empty()) known = downloader.Answer();
        if (outcome == Attempt::Succeeded) {
            // A streamed body is checked before the summary, which would otherwise claim it.
            if (!downloader.CheckStreamedBody()) {
                display.Finish(std::nullopt);
                PrintError(downloader.ErrorText().str());
                return ExitStatus::Failed;
            }
            if (!IsStreamTarget(resolved) && resolved.resumeOffset != 0 && received == 0) {
                // The server sent the whole file again, and all of it was on disk already.
                display.Finish(std::nullopt);
                display.ShowStatus("'" + resolved.target + "' is already complete (" +
                                   std::to_string(resolved.resumeOffset) + " bytes)");
                return ExitStatus::Success;
            }
            display.Finish(Summary{shownTarget, received, Now() - start});
            return ExitStatus::Success;
        }
        if (const std::optional<ExitStatus> status = ended(outcome)) return *status;
        display.Finish(std::nullopt);

        switch (downloader.RefusedAnswer()) {
            case Refusal::None:
                break;
            case Refusal::RemoteChanged:
                if (IsStreamTarget(resolved) || restarted) {
                    PrintError(IsStreamTarget(resolved)
                                   ? "the remote file has changed after " + std::to_string(resolved.resumeOffset) +
                                         " bytes went to " + shownTarget
                                   : "the remote file changed again during the download");
                    TellWhatWasKept(resolved.target, existedBefore);
                    return ExitStatus::Failed;
                }
                // Replaced through a temporary file like any overwrite, so an interrupted
                // restart leaves what is on disk as it was.
                restarted = true;
                known = downloader.Answer();
                resolved.resumeOffset = 0;
                inPlace = false;
                attempt = 1;
                continue;
            case Refusal::CannotResume:
                PrintError("the server cannot resume the download after the " + std::to_string(resolved.resumeOffset) +
                           " bytes that went to " + shownTarget);
                return ExitStatus::Failed;
        }

        const std::optional<Failure>& failure = downloader.LastFailure();
        if (failure && failure->httpStatus && failure->code == HTTP_STATUS_RANGE_NOT_SATISFIABLE &&
            !IsStreamTarget(resolved) && resolved.resumeOffset != 0) {
            std::optional<ULONGLONG> size = downloader.UnsatisfiableRangeSize();
            if (!size) {
                const Attempt probed = RemoteSize(withCredentials, resolved, run, deadline, size);
                if (const std::optional<ExitStatus> status = ended(probed)) return *status;
            }
            if (size) return NothingLeftToResume(options, resolved, *size, display);
        }

        const std::string report =
            downloader.ErrorText().IsEmpty() ? "the download failed" : downloader.ErrorText().str();
        std::optional<ULONGLONG> delay;
        if (attempt < attempts && failure && IsTransient(*failure)) {
            delay = RetryDelayMilliseconds(attempt, options.retryDelaySeconds, downloader.RetryAfterSeconds());
        }
        const bool pastDeadline = delay && deadline && Now() + *delay >= *deadline;
        if (!delay || pastDeadline) {
            PrintError(report);
            PrintHint(options, downloader);
            if (pastDeadline) {
                PrintError("no retry in " + SecondsText(*delay) + ": --max-time (" +
                           SecondsText(static_cast<ULONGLONG>(*options.maxTimeSeconds * 1000.0)) +
                           ") ends the download first");
            }
            if (downloader.ChecksumFailed() && !existedBefore) {
                std::filesystem::remove(resolved.target, error);
            } else if (downloader.ChecksumFailed() && inPlace) {
                // A resume whose result is wrong leaves the file as it was before it.
                std::filesystem::resize_file(resolved.target, sizeBefore, error);
            } else {
                TellWhatWasKept(resolved.target, existedBefore);
            }
            return ExitStatus::Failed;
        }
        ++attempt;
        PrintError("retrying in " + SecondsText(*delay) + " (attempt " + std::to_string(attempt) + " of " +
                   std::to_string(attempts) + "): " + report);
        if (WaitForEither(run.interrupts.Fd(), run.interrupts.Fd(), *delay) == Woken::First) {
            TellWhatWasKept(resolved.target, existedBefore);
            return ExitStatus::Interrupted;
        }
        // Each retry continues after what it has: the bytes on disk where this run wrote in
        // place, the bytes already written to a stream.
        if (IsStreamTarget(resolved)) {
            resolved.resumeOffset = received;
        } else if (inPlace) {
            const std::uintmax_t onDisk = std::filesystem::file_size(resolved.target, error);
            resolved.resumeOffset = error ? 0 : onDisk;
        }
    }
}

}  // namespace cli
