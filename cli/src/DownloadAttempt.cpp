/*
 * Runs the engine once for a download and sorts the result into a settled exit status or the facts
 * a retry decision needs. RunOneAttempt builds a display, a prompt and a downloader from the
 * DownloadState, and RunWatched performs the transfer while the run's abort watch can stop it.
 * Afterwards the byte count, the kept replacement and the remote file's validators go back into
 * the state, where a later attempt finds them. A Step without a value means carry on, while a
 * value ends the download with that status. A 416 answer to a resume takes a detour, which may
 * send a HEAD request to learn the remote size.
 */
#include "DownloadAttempt.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "AbortWatch.h"
#include "Interrupts.h"
#include "Terminal.h"
#include "TerminalPrompt.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleDisplay.h"
#include "cli/Corvan.h"
#include "cli/UrlParts.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/platform/EnvironmentProxy.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/HttpStatus.h"
#include "tolvarn2/platform/crypt32.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace cli {
namespace {

// Lets unique_ptr release the context through CertFreeCertificateContext on whichever path
// UseClientCertificate returns.
struct CertificateFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};

}  // namespace

// An empty Step covers both cases that may go on: no certificate was asked for, or the engine
// accepted it. Refused means the request must not be sent. The key path is null when no separate
// key was given, and the password is null when CORVAN_CERT_PASSWORD is unset.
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
    // The test is on stderr because RunOneAttempt's display writes there. Standard output may be
    // carrying the body, so whether it is a terminal does not matter here.
    return IsTerminal(STDERR_FILENO) ? DisplayMode::Terminal : DisplayMode::Plain;
}

namespace {

// Interrupted and TimedOut stay apart from Failed because EndedEarly settles the run for them,
// whereas a plain failure is handed back for a retry decision.
enum class Attempt { Succeeded, Failed, Interrupted, TimedOut };

// The download runs on this thread; the run's watch stops it on an interruption or at the deadline.
Attempt RunWatched(CorvanDownloader& downloader, ConsoleDisplay& display, AbortWatch& aborts, WakeFd& promptCancel,
    std::optional<ULONGLONG> deadline) {
    // Download() occupies this thread, so an abort during the transfer has to come through this
    // callback. Setting promptCancel releases a prompt that is waiting on that descriptor. A
    // timeout shows no aborting text, since EndedEarly prints its own message for it.
    AbortWatch::Watched watched(
        aborts,
        [&](AbortWatch::Reason reason) {
            display.StopProgress();
            downloader.Abort();
            if (reason == AbortWatch::Reason::Interrupted) downloader.ShowAborting();
            promptCancel.Set();
        },
        deadline);
    // The deadline is one fixed point shared by all attempts and by the HEAD request, so it may
    // have passed before this transfer begins. Testing Aborted() first keeps a new request from
    // being started then.
    const bool succeeded = !watched.Aborted() && downloader.Download();
    // The abort reason takes precedence over the result of Download(): a transfer that succeeded
    // just as the watch fired still counts as interrupted or timed out.
    if (const std::optional<AbortWatch::Reason> reason = watched.End()) {
        display.Finish(std::nullopt);
        return *reason == AbortWatch::Reason::Interrupted ? Attempt::Interrupted : Attempt::TimedOut;
    }
    return succeeded ? Attempt::Succeeded : Attempt::Failed;
}

// The proxy a connection went to, for the report of one that failed; none: it went to the origin.
std::optional<std::string> ProxyTried(const Options& options, const CorvanDownloader& downloader) {
    // The order sets the precedence: a proxy given as an option, then --direct, then the
    // environment variable for the scheme of this connection. For the variable, the credentials
    // are split off so that the hint does not print them, and its name is added to show where the
    // proxy came from.
    if (options.proxyServer) return *options.proxyServer;
    if (options.direct) return std::nullopt;
    const std::optional<platform::EnvironmentProxy> proxy =
        platform::ProxyFromEnvironment(downloader.Secure() ? "https" : "http", downloader.ServerName().str());
    if (!proxy) return std::nullopt;
    return SplitCredentials(proxy->value).url + " (" + proxy->variable + ")";
}

}  // namespace

std::string HintText(const Options& options, const CorvanDownloader& downloader) {
    // The failure's code is either a system error or an HTTP status, and httpStatus tells which.
    // Each test below therefore checks the flag along with the number.
    const std::optional<Failure>& failure = downloader.LastFailure();
    if (!failure) return {};
    if (!failure->httpStatus && failure->code == ERROR_WINHTTP_CANNOT_CONNECT) {
        if (const std::optional<std::string> proxy = ProxyTried(options, downloader)) {
            return "cannot connect to the proxy " + *proxy;
        }
        return "cannot connect to " + downloader.ServerName().str() + " port " +
               std::to_string(downloader.ServerPort());
    }
    if (failure->httpStatus && failure->code == HTTP_STATUS_DENIED) {
        // An empty user name means no credentials were sent, so the hint says how to give them;
        // otherwise it names the user that was turned down.
        return downloader.m_serverUserName.IsEmpty()
                   ? std::string("the server asks for credentials: give them with -u USER[:PASSWORD]")
                   : "the server refused the credentials of " + downloader.m_serverUserName.str();
    }
    if (failure->httpStatus && failure->code == HTTP_STATUS_PROXY_AUTH_REQ) {
        // Without a proxy in use, a 407 can only have come from the origin, so advice about
        // --proxy-user would mislead.
        if (options.direct) return "the origin server asked for proxy credentials, but --direct uses no proxy";
        return downloader.m_proxyUserName.IsEmpty()
                   ? std::string("the proxy asks for credentials: give them with --proxy-user USER[:PASSWORD]")
                   : "the proxy refused the credentials of " + downloader.m_proxyUserName.str();
    }
    return {};
}

namespace {

std::optional<std::string> VerifyExistingFile(const Checksum& checksum, const std::string& path) {
    // A file whose digest cannot be computed is compared as an empty string, which then also
    // appears in the mismatch text.
    const std::string actual = platform::FileDigest(path, checksum.algorithm).value_or("");
    if (actual == checksum.hex) return std::nullopt;
    return ChecksumMismatchText(checksum, actual);
}

// The size of the remote file from a HEAD request, for a 416 that did not name it; how the
// request ended, the size only when it succeeded.
Attempt RemoteSize(const Options& options, const Resolved& resolved, const RunContext& run,
    std::optional<ULONGLONG> deadline, std::optional<ULONGLONG>& size) {
    ConsoleDisplay quiet(
        DisplayMode::Quiet, [](std::string_view) {}, Now);
    CorvanDownloader probe(quiet, nullptr, Now, TransferPlan{BodySink::Discard, {}, {}, std::nullopt});
    // The probe works on a copy stripped of target and offset, so that it asks about the whole
    // file instead of repeating the refused range. The caller's resolved data stays as it was.
    Resolved head = resolved;
    head.target.clear();
    head.resumeOffset = 0;
    ApplyOptions(options, head, probe);
    probe.m_connectionPool = run.pool;
    probe.m_verb = "HEAD";
    if (UseClientCertificate(options, probe)) return Attempt::Failed;
    // RunWatched needs a descriptor to set on an abort, but no prompt listens to this one, as the
    // probe was built with none.
    WakeFd cancel;
    const Attempt outcome = RunWatched(probe, quiet, run.aborts, cancel, deadline);
    if (outcome == Attempt::Succeeded) size = probe.ContentLength();
    return outcome;
}

// A 416 to a resume: the file is complete only when the remote one is exactly as long as the offset.
ExitStatus NothingLeftToResume(
    const Options& options, const Resolved& resolved, ULONGLONG remoteSize, ConsoleDisplay& display) {
    const std::string offset = std::to_string(resolved.resumeOffset);
    // With an offset of 500, a remote size of 300 means the resume point lies past the end, 800
    // means the server refused a range that does exist, and 500 means nothing is left to fetch.
    // Under --continue the offset is the local file's length, so the first message can speak of
    // the local file; otherwise it is a number the user chose.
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
    // Equal length does not prove equal content. No body passed through the engine here, so a
    // requested checksum is computed from the file on disk.
    if (options.checksum) {
        if (const std::optional<std::string> mismatch = VerifyExistingFile(*options.checksum, resolved.target)) {
            PrintError(*mismatch);
            return ExitStatus::Failed;
        }
    }
    return ExitStatus::Success;
}

// The run's status after a successful attempt: the body's checksum where it went to no file,
// then what was done.
ExitStatus Succeed(const DownloadState& state, CorvanDownloader& downloader, ConsoleDisplay& display, ULONGLONG start) {
    // A streamed body is checked before the summary, which would otherwise claim it.
    if (!downloader.CheckStreamedBody()) {
        display.Finish(std::nullopt);
        PrintError(downloader.ErrorText().str());
        return ExitStatus::Failed;
    }
    const Resolved& resolved = state.resolved;
    if (!IsStreamTarget(resolved) && resolved.resumeOffset != 0 && state.received == 0) {
        // The server sent the whole file again, and all of it was on disk already.
        display.Finish(std::nullopt);
        display.ShowStatus(
            "'" + resolved.target + "' is already complete (" + std::to_string(resolved.resumeOffset) + " bytes)");
        return ExitStatus::Success;
    }
    display.Finish(Summary{state.shownTarget, state.received, Now() - start});
    return ExitStatus::Success;
}

// Wraps a status that ends the download. The other fields keep their defaults because they serve
// the retry decision, which a set status makes needless.
AttemptEnd Settled(ExitStatus status) {
    AttemptEnd end;
    end.status = status;
    return end;
}

}  // namespace

Step AnswerUnsatisfiableRange(const RunContext& run, const DownloadState& state, const std::optional<Failure>& failure,
    std::optional<ULONGLONG> namedSize, ConsoleDisplay& display) {
    // An overwrite's retry resumes its temporary file, which no answer makes the target.
    if (!failure || !failure->httpStatus || failure->code != HTTP_STATUS_RANGE_NOT_SATISFIABLE ||
        IsStreamTarget(state.resolved) || !state.inPlace || state.resolved.resumeOffset == 0) {
        return std::nullopt;
    }
    // The size named in the 416 answer saves a request; the HEAD probe runs only when there was
    // none.
    std::optional<ULONGLONG> size = namedSize;
    if (!size) {
        const Attempt probed = RemoteSize(state.options, state.resolved, run, state.deadline, size);
        // The probe runs under the same watch and deadline as the download. If it was cut short,
        // the whole run ends with that status instead of reporting the 416.
        if (Step step = EndedEarly(state, probed == Attempt::Interrupted, probed == Attempt::TimedOut)) return step;
    }
    // The probe failed or gave no length. An empty Step leaves the original 416 to be reported as
    // an ordinary failure.
    if (!size) return std::nullopt;
    return NothingLeftToResume(state.options, state.resolved, *size, display);
}

// The timeout needs its message here, while an interruption was already shown by RunWatched's
// callback. Both then tell the user about a partial file, and they differ in exit status.
Step EndedEarly(const DownloadState& state, bool interrupted, bool timedOut) {
    if (!interrupted && !timedOut) return std::nullopt;
    if (timedOut) PrintError("the download took longer than " + MaxTimeText(state.options) + " (--max-time)");
    TellWhatWasKept(state);
    return interrupted ? ExitStatus::Interrupted : ExitStatus::Failed;
}

AttemptEnd RunOneAttempt(const RunContext& run, DownloadState& state, std::string_view announcement) {
    const Options& options = state.options;
    const Resolved& resolved = state.resolved;
    ConsoleDisplay display(
        state.progress ? DisplayMode::Quiet : ChooseDisplay(options),
        [](std::string_view text) { WriteAll(STDERR_FILENO, text); }, Now);
    if (!announcement.empty()) display.ShowStatus(announcement);
    // The descriptor and the prompt are declared before the downloader, which is given a pointer
    // to the prompt. Destruction runs in reverse, so both outlive it.
    WakeFd promptCancel;
    TerminalPrompt prompt(promptCancel.Fd());
    // The URL is passed on only for a target written in place, and the known validators only when
    // there is an offset to resume from. A download from byte 0 has nothing to prove.
    TransferPlan plan{state.sink, state.inPlace ? resolved.url : std::string(),
        resolved.resumeOffset != 0 ? state.known : std::nullopt, options.checksum, state.streamDigest.get()};
    if (state.progress) {
        // The count of earlier attempts is copied into the callback when it is made. With 1000
        // bytes from before and 200 reported now, progress receives 1200. state.received itself
        // grows only after the transfer, so no byte is counted twice.
        plan.onProgress = [&state, before = state.received](ULONGLONG bytes) { state.progress(before + bytes); };
    }
    CorvanDownloader downloader(display, run.terminal && promptCancel.Ok() ? &prompt : nullptr, Now, std::move(plan));
    ApplyOptions(options, resolved, downloader);
    downloader.m_connectionPool = run.pool;
    if (Step step = UseClientCertificate(options, downloader)) return Settled(*step);

    const ULONGLONG start = Now();
    const Attempt outcome = RunWatched(downloader, display, run.aborts, promptCancel, state.deadline);
    // These updates come before the outcome is looked at, so failed and aborted attempts
    // contribute their bytes and their kept replacement too.
    state.received += downloader.BytesReceived();
    state.resolved.replacement = downloader.KeptReplacement().str();
    const std::optional<FileOrigin>& answer = downloader.Answer();
    // The first answer with a usable If-Range value is kept and later ones do not replace it.
    // Further attempts thus continue the same remote file they started with.
    if (!state.known && answer && !IfRangeValue(*answer).empty()) state.known = answer;
    if (outcome == Attempt::Succeeded) return Settled(Succeed(state, downloader, display, start));
    // An interrupt or --max-time ends the download in every request it makes.
    if (Step step = EndedEarly(state, outcome == Attempt::Interrupted, outcome == Attempt::TimedOut))
        return Settled(*step);
    display.Finish(std::nullopt);
    // An answer the engine itself refused skips the 416 handling and goes to the caller with its
    // refusal.
    if (downloader.RefusedAnswer() == Refusal::None) {
        if (Step step = AnswerUnsatisfiableRange(
                run, state, downloader.LastFailure(), downloader.UnsatisfiableRangeSize(), display)) {
            return Settled(*step);
        }
    }

    // The status stays empty here, which tells the caller that the attempt settled nothing.
    // Everything is copied out because the downloader, and the answer reference into it, end with
    // this function.
    AttemptEnd end;
    end.refusal = downloader.RefusedAnswer();
    end.failure = downloader.LastFailure();
    end.report = downloader.ErrorText().IsEmpty() ? "the download failed" : downloader.ErrorText().str();
    end.hint = HintText(options, downloader);
    end.retryAfterSeconds = downloader.RetryAfterSeconds();
    end.checksumFailed = downloader.ChecksumFailed();
    end.answer = answer;
    return end;
}

}  // namespace cli
