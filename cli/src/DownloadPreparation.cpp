/*
 * Turns a URL and the run's options into a DownloadState that the first attempt can start from.
 * PrepareDownload goes through target, overwrite question and passwords in that order, and stops
 * at the first step that yields a status. It then records what is on disk, sets the deadline and
 * loads stored validators. An empty target stands for a streamed body throughout, and the later
 * checks depend on that.
 */
#include "DownloadPreparation.h"

#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Terminal.h"
#include "cli/CommandLine.h"
#include "cli/Corvan.h"
#include "cli/CorvanDownloader.h"
#include "cli/FileOrigin.h"
#include "cli/UrlParts.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/progress/ProgressTexts.h"

using namespace tolvarn2;

namespace cli {
namespace {

// A zero timeout makes poll look without waiting. Nothing is read, so a pending signal stays there
// for other readers of the descriptor.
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

Step ResolveTarget(const Options& options, Resolved& resolved, BodySink& sink) {
    sink = BodySink::File;
    // The target stays empty for a stream, which is how IsStreamTarget recognises one. Output that
    // is a stream but not \"-\" is discarded.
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
    // The error_code overload does not throw. A missing file yields a status that is neither
    // directory nor FIFO, so a new target passes these checks.
    const std::filesystem::file_status status = std::filesystem::status(resolved.target, error);
    if (std::filesystem::is_directory(status)) return UsageError("'" + resolved.target + "' is a directory");
    // Opening a FIFO would wait for a reader; with --overwrite the engine says why it refuses one.
    if (std::filesystem::is_fifo(status) && !options.overwrite) {
        return UsageError("'" + resolved.target + "' is a FIFO, not a file");
    }
    // An explicit offset of 0 is allowed without a file, since it asks for nothing to be there
    // already.
    if (options.resumeFrom && *options.resumeFrom != 0 && !std::filesystem::exists(status)) {
        return UsageError("'" + resolved.target + "' does not exist: there is nothing to resume");
    }
    if (options.resumeFrom) resolved.resumeOffset = *options.resumeFrom;
    if (options.continueDownload) {
        // The length on disk becomes the offset: a file of 1500 bytes resumes at byte 1500. If the
        // size cannot be read, as when there is no file yet, the download starts at 0.
        const std::uintmax_t size = std::filesystem::file_size(resolved.target, error);
        resolved.resumeOffset = error ? 0 : size;
    }
    return std::nullopt;
}

Step ConfirmOverwrite(const Options& options, const Resolved& resolved, bool terminal, int interruptFd) {
    std::error_code error;
    // Nothing is asked when nothing would be replaced, or when the options have already answered.
    // The offset must be resolved by now, because a resume counts as consent.
    if (IsStreamTarget(resolved) || options.overwrite || options.continueDownload || resolved.resumeOffset != 0 ||
        !std::filesystem::exists(resolved.target, error)) {
        return std::nullopt;
    }
    // Nobody can answer without a terminal, so the file is protected by refusing.
    if (!terminal) {
        PrintError("'" + resolved.target + "' exists; --overwrite replaces it, --continue resumes it");
        return ExitStatus::Refused;
    }
    const std::string question = progress::OverwriteQuestionText(resolved.target.c_str()).str() + " (y/N) ";
    const std::optional<std::string> answer = Ask(question, true, interruptFd);
    if (!answer) return Unanswered(interruptFd);
    // Any other reply, an empty line included, means no, as the capital N in the question
    // promises.
    if (*answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "Yes") return std::nullopt;
    PrintError("'" + resolved.target + "' was left as it is");
    return ExitStatus::Refused;
}

// The sources are tried in order: the password given with the user name, the environment variable,
// then a question on the terminal. If none applies, password is left unchanged and the download
// still goes ahead.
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

// The validators stored with the target, when they belong to this URL and can prove a resume.
std::optional<FileOrigin> StoredOrigin(const Resolved& resolved) {
    if (IsStreamTarget(resolved) || resolved.resumeOffset == 0) return std::nullopt;
    const std::optional<FileOrigin> origin = ReadFileOrigin(resolved.target);
    if (!origin || origin->url != resolved.url || IfRangeValue(*origin).empty()) return std::nullopt;
    return origin;
}

}  // namespace

// Follows the same order of choices as ResolveTarget but leaves the file system alone. The two
// have to change together, or the name given here would differ from the file written.
std::optional<std::string> TargetOf(const Options& options, const std::string& urlText) {
    if (IsStreamOutput(options.output)) return std::string();
    if (!options.output.empty()) return options.output;
    return DefaultFileName(SplitCredentials(urlText).url);
}

Step PrepareDownload(const RunContext& run, const std::string& urlText, DownloadState& state) {
    const Options& options = run.options;
    const SplitUrl split = SplitCredentials(urlText);
    Resolved& resolved = state.resolved;
    resolved.url = split.url;
    if (Step step = ResolveTarget(options, resolved, state.sink)) return step;
    if (Step step = ConfirmOverwrite(options, resolved, run.terminal, run.interrupts.Fd())) return step;
    state.options = options;
    // Credentials from the options win over those in the URL. They go into the state's own copy,
    // so one URL's credentials do not carry over to the next.
    state.options.server = options.server ? options.server : split.credentials;
    if (Step step = ResolvePassword(state.options.server, "CORVAN_PASSWORD", "Server", run.terminal,
            run.interrupts.Fd(), resolved.serverPassword)) {
        return step;
    }
    if (Step step = ResolvePassword(options.proxy, "CORVAN_PROXY_PASSWORD", "Proxy", run.terminal, run.interrupts.Fd(),
            resolved.proxyPassword)) {
        return step;
    }

    std::error_code error;
    // This must be read before an attempt creates the file; TellWhatWasKept later uses it to tell
    // a new partial file from one that was there before.
    state.existedBefore = !IsStreamTarget(resolved) && std::filesystem::exists(resolved.target, error);
    state.sizeBefore = state.existedBefore ? std::filesystem::file_size(resolved.target, error) : 0;
    // False only when an existing file is to be replaced from byte 0. A stream counts as in place,
    // so code that means a real file also tests IsStreamTarget.
    state.inPlace = !state.existedBefore || resolved.resumeOffset != 0;
    // The clock starts after the questions above, so time spent answering them is not charged. A
    // limit of 1.5 seconds adds 1500 to Now().
    if (options.maxTimeSeconds) state.deadline = Now() + static_cast<ULONGLONG>(*options.maxTimeSeconds * 1000.0);
    state.shownTarget = IsStreamTarget(resolved) ? options.output : resolved.target;
    state.known = StoredOrigin(resolved);
    // A streamed body cannot be read again afterwards, so its digest has to live in the state and
    // grow as bytes pass, across attempts.
    if (options.checksum && state.sink != BodySink::File) {
        state.streamDigest = std::make_unique<platform::Digest>(options.checksum->algorithm);
    }
    return std::nullopt;
}

}  // namespace cli
