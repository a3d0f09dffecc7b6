#include "SplitDownload.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "DownloadAttempt.h"
#include "Interrupts.h"
#include "RangeDownloader.h"
#include "SnapshotListener.h"
#include "SplitTarget.h"
#include "Terminal.h"
#include "TerminalPrompt.h"
#include "cli/RangePlan.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/progress/ProgressArithmetic.h"

using namespace tolvarn2;

namespace cli {
namespace {

// How often, at most, the record of what is on disk is written while bytes come: what a
// kill takes with it is fetched again.
constexpr ULONGLONG kRecordMilliseconds = 250;

constexpr const char* kRemoteChanged = "The remote file has changed: downloading it again from byte 0";
constexpr const char* kCannotSplit = "The server cannot split the download: downloading it again from byte 0";
constexpr const char* kNothingToSay = "";

// "bytes 1048576-2097151", or "bytes 1048576-" while the end is unknown.
std::string RangeText(ByteSpan span) {
    std::string text = "bytes " + std::to_string(span.first) + "-";
    if (span.end != RangePlan::kUnknownTotal) text += std::to_string(span.end - 1);
    return text;
}

std::optional<ULONGLONG> MillisecondsLeft(std::optional<ULONGLONG> deadline) {
    if (!deadline) return std::nullopt;
    const ULONGLONG now = Now();
    return *deadline > now ? *deadline - now : 0;
}

bool HasStatus(const std::optional<Failure>& failure, DWORD status) {
    return failure && failure->httpStatus && failure->stringId == engine::IDS_HTTP_STATUS_ERROR &&
           failure->code == status;
}

// How one request for a range ended.
struct RequestEnd {
    bool succeeded = false;
    Refusal refusal = Refusal::None;
    std::optional<Failure> failure;
    std::string report;
    std::string hint;
    std::optional<ULONGLONG> retryAfterSeconds;
    std::optional<ULONGLONG> unsatisfiableSize;
};

class Split;

// One connection's share of the work: the range it fetches and the request under way.
struct Worker final : RangeSink {
    explicit Worker(Split& owner) : split(owner) {}
    bool Answered(const CorvanDownloader& downloader) override;
    bool Place(const BYTE* data, DWORD count, int& writeError) override;

    Split& split;
    std::optional<RangePlan::RangeId> range;  // none: the first request, before its answer
    CorvanDownloader* request = nullptr;      // under the split's lock
};

class Split {
public:
    Split(const RunContext& run, DownloadState& state);
    SplitEnd Run();

    bool Answered(Worker& worker, const CorvanDownloader& downloader);
    bool Place(Worker& worker, const BYTE* data, DWORD count, int& writeError);

private:
    void ReadWhatIsOnDisk();
    void Work(Worker& worker);
    // Whether worker has a range to fetch (taking one when it has none left); false ends it.
    bool NextRange(Worker& worker);
    // Fetches what is left of the worker's range, with its retries; false ends the worker.
    bool Fetch(Worker& worker);
    RequestEnd Request(Worker& worker, ByteSpan span);
    bool AnsweredLocked(Worker& worker, const CorvanDownloader& downloader);
    void LearnCredentials(const CorvanDownloader& downloader);
    void StartWorkerLocked();
    // Writes what is on disk into the record; under the lock while workers run. False where
    // the file system keeps no user attributes.
    bool RecordLocked();
    void ShowProgressLocked();
    void StopLocked();
    void FallBackLocked(const char* reason);
    // Says text (corvan's own line, with retries of one range) while others run.
    void Tell(const std::string& text);

    // The end of the download, once every worker has stopped.
    SplitEnd Finish();
    SplitEnd GiveUp(const RequestEnd& end, const RetryChoice& choice);
    SplitEnd FallBack();
    // Leaves what may be continued, and says how much.
    void Keep();
    ULONGLONG DoneBytes() const;

    const RunContext& m_run;
    DownloadState& m_state;
    ConsoleDisplay m_display;
    // The first request's status texts go to the display; no request draws progress of its
    // own, the split shows the whole file.
    ConsoleDisplay m_firstDisplay;
    ConsoleDisplay m_quiet;
    WakeFd m_promptCancel;
    TerminalPrompt m_prompt;
    WakeFd m_stop;
    WakeFd m_finished;
    const bool m_held;  // messages wait for the end, which shows them with the download's
    SplitTarget m_target;
    ULONGLONG m_start = 0;

    // What is known before the first answer.
    std::vector<ByteSpan> m_done;  // on disk, from a record or the size of a continued file
    bool m_hadRecord = false;
    std::optional<ULONGLONG> m_recordedTotal;
    ByteSpan m_firstSpan;

    std::mutex m_mutex;
    Options m_options;  // with the credentials the first request ended up with
    Resolved m_resolved;
    std::optional<FileOrigin> m_reference;  // what every later answer must show
    std::optional<RangePlan> m_plan;
    bool m_recording = false;
    ULONGLONG m_lastRecord = 0;
    std::list<Worker> m_workers;
    std::vector<std::thread> m_threads;
    std::size_t m_active = 0;
    unsigned m_inUse = 0;
    bool m_stopping = false;
    const char* m_fallBack = nullptr;
    std::optional<RequestEnd> m_failure;
    RetryChoice m_failureChoice;
    bool m_firstUnsatisfiable = false;
    ULONGLONG m_received = 0;
    ULONGLONG m_doneAtStart = 0;
    int m_lastPercentage = -1;
    ULONGLONG m_bytesAtLastSample = 0;
    ULONGLONG m_lastSampleTick = 0;
    ULONGLONG m_startTick = 0;
    ProgressSnapshot m_snapshot;
    std::vector<std::string> m_heldLines;
};

bool Worker::Answered(const CorvanDownloader& downloader) { return split.Answered(*this, downloader); }

bool Worker::Place(const BYTE* data, DWORD count, int& writeError) {
    return split.Place(*this, data, count, writeError);
}

Split::Split(const RunContext& run, DownloadState& state)
    : m_run(run),
      m_state(state),
      m_display(
          state.progress ? DisplayMode::Quiet : ChooseDisplay(state.options),
          [](std::string_view text) { WriteAll(STDERR_FILENO, text); }, Now),
      m_firstDisplay(
          DisplayMode::Plain,
          [this](std::string_view text) {
              if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
              m_display.ShowStatus(text);
          },
          Now),
      m_quiet(
          DisplayMode::Quiet, [](std::string_view) {}, Now),
      m_prompt(m_promptCancel.Fd()),
      m_held(MessagesHeld()),
      m_options(state.options),
      m_resolved(state.resolved) {}

void Split::ReadWhatIsOnDisk() {
    const Resolved& resolved = m_state.resolved;
    if (m_target.InPlace() && m_state.options.continueDownload) {
        if (const std::optional<SplitRecord> record = ReadSplitRecord(resolved.target)) {
            m_hadRecord = true;
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(resolved.target, error);
            if (record->total != 0 && !error) {
                m_recordedTotal = record->total;
                // Only bytes the file holds count, whatever the record says.
                for (const ByteSpan& span : record->done) {
                    if (span.first < size) m_done.push_back({span.first, std::min<ULONGLONG>(span.end, size)});
                }
            }
        }
    }
    if (!m_hadRecord && m_target.InPlace() && resolved.resumeOffset != 0) m_done = {{0, resolved.resumeOffset}};
    const std::vector<ByteSpan> missing = MissingSpans(m_done, m_recordedTotal.value_or(RangePlan::kUnknownTotal));
    const ByteSpan gap = missing.empty() ? ByteSpan{} : missing.front();
    m_firstSpan = {gap.first, gap.first + std::min(gap.Length(), m_state.options.minSplitSize)};
}

SplitEnd Split::Run() {
    std::string error;
    switch (m_target.Open(m_state, error)) {
        case SplitTarget::Opening::Opened:
            break;
        case SplitTarget::Opening::Failed:
            PrintError(error);
            return {ExitStatus::Failed, {}};
        case SplitTarget::Opening::Unsuitable:
            return {std::nullopt, {}};
    }
    ReadWhatIsOnDisk();
    m_start = Now();
    if (m_recordedTotal && MissingSpans(m_done, *m_recordedTotal).empty()) {
        m_plan.emplace(*m_recordedTotal, m_done, m_state.options.minSplitSize);
        return Finish();
    }
    {
        const std::lock_guard lock(m_mutex);
        StartWorkerLocked();
    }
    std::optional<ULONGLONG> timeout;
    if (m_state.deadline) timeout = MillisecondsLeft(m_state.deadline);
    const Woken woken = WaitForEither(m_finished.Fd(), m_run.interrupts.Fd(), timeout);
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_mutex);
        if (woken != Woken::First) {
            m_display.StopProgress();
            StopLocked();
        }
        threads.swap(m_threads);
    }
    if (woken == Woken::Second) {
        CString aborting;
        if (aborting.LoadString(engine::IDS_ABORTING)) m_display.ShowStatus(aborting.str());
    }
    for (std::thread& thread : threads) thread.join();
    m_display.Finish(std::nullopt);
    for (const std::string& line : m_heldLines) PrintError(line);
    m_state.received += m_received;

    if (woken != Woken::First) {
        if (woken == Woken::Neither) {
            PrintError("the download took longer than " + MaxTimeText(m_state.options) + " (--max-time)");
        }
        Keep();
        return {woken == Woken::Second ? ExitStatus::Interrupted : ExitStatus::Failed, {}};
    }
    if (m_fallBack) return FallBack();
    if (m_failure && m_firstUnsatisfiable) {
        if (Step step =
                AnswerUnsatisfiableRange(m_run, m_state, m_failure->failure, m_failure->unsatisfiableSize, m_display)) {
            m_target.Abandon(true);
            return {step, {}};
        }
    }
    if (m_failure) return GiveUp(*m_failure, m_failureChoice);
    return Finish();
}

void Split::StartWorkerLocked() {
    Worker& worker = m_workers.emplace_back(*this);
    ++m_active;
    m_threads.emplace_back([this, &worker] { Work(worker); });
}

void Split::Work(Worker& worker) {
    while (NextRange(worker) && Fetch(worker)) {
    }
    const std::lock_guard lock(m_mutex);
    if (--m_active == 0) m_finished.Set();
}

bool Split::NextRange(Worker& worker) {
    const std::lock_guard lock(m_mutex);
    if (m_stopping || !m_plan) return !m_stopping && !worker.range;
    if (worker.range && !m_plan->Complete(*worker.range)) return true;
    const std::optional<RangePlan::RangeId> range = m_plan->Take();
    if (!range) return false;
    worker.range = range;
    return true;
}

bool Split::Fetch(Worker& worker) {
    for (unsigned attempt = 1;;) {
        ByteSpan span;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) return false;
            if (worker.range) {
                span = m_plan->Left(*worker.range);
                if (span.first >= span.end) return true;
            } else if (m_plan) {
                return true;  // an answer without a byte made the plan
            } else {
                span = m_firstSpan;
            }
        }
        const bool first = !worker.range;
        const RequestEnd end = Request(worker, span);
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) return false;
            if (end.succeeded) continue;
            // Its range was taken over, so the request ended early and took its connection
            // with it: a new one would start cold where the others run warm, so the worker
            // leaves what is left to them.
            if (worker.range && m_plan->Complete(*worker.range)) return false;
            if (end.refusal == Refusal::RemoteChanged) {
                FallBackLocked(kRemoteChanged);
                return false;
            }
            // A range the server did not serve as asked: it cannot split, or not this file.
            if (end.refusal != Refusal::None || HasStatus(end.failure, HTTP_STATUS_PARTIAL_CONTENT)) {
                FallBackLocked(kCannotSplit);
                return false;
            }
            if (HasStatus(end.failure, HTTP_STATUS_RANGE_NOT_SATISFIABLE)) {
                // The first request of a continued file finds it complete, or larger than the
                // remote one; one from byte 0 finds an empty file, which a plain request
                // brings; any other range beyond the end shows that the file has changed.
                if (first && !m_hadRecord && m_firstSpan.first != 0) {
                    m_firstUnsatisfiable = true;
                    m_failure = end;
                    StopLocked();
                } else {
                    FallBackLocked(first && !m_hadRecord ? kNothingToSay : kRemoteChanged);
                }
                return false;
            }
        }
        const RetryChoice choice = ChooseRetry({attempt, m_state.options.retries + 1, end.failure,
            m_state.options.retryDelaySeconds, end.retryAfterSeconds, MillisecondsLeft(m_state.deadline)});
        if (choice.verdict != RetryVerdict::Retry) {
            const std::lock_guard lock(m_mutex);
            if (!m_failure && !m_fallBack) {
                m_failure = end;
                m_failureChoice = choice;
            }
            StopLocked();
            return false;
        }
        ++attempt;
        ByteSpan left = span;
        {
            const std::lock_guard lock(m_mutex);
            if (worker.range) left = m_plan->Left(*worker.range);
        }
        Tell("retrying " + RangeText(left) + " in " + SecondsText(choice.delayMilliseconds) + " (attempt " +
             std::to_string(attempt) + " of " + std::to_string(m_state.options.retries + 1) + "): " + end.report);
        if (WaitForEither(m_stop.Fd(), m_stop.Fd(), choice.delayMilliseconds) != Woken::Neither) return false;
    }
}

RequestEnd Split::Request(Worker& worker, ByteSpan span) {
    const bool first = !worker.range;
    Options options;
    Resolved resolved;
    TransferPlan plan{BodySink::Discard, {}, m_state.known, std::nullopt};
    {
        const std::lock_guard lock(m_mutex);
        options = m_options;
        resolved = m_resolved;
        if (!first) {
            plan.expected = m_reference;
            plan.rangeOnly = true;
        }
    }
    CredentialPrompt* prompt = first && m_run.terminal && m_promptCancel.Ok() ? &m_prompt : nullptr;
    RangeDownloader downloader(first ? m_firstDisplay : m_quiet, prompt, std::move(plan), worker);
    resolved.target.clear();
    resolved.replacement.clear();
    resolved.resumeOffset = span.first;
    ApplyOptions(options, resolved, downloader);
    downloader.m_connectionPool = m_run.pool;
    if (span.end != RangePlan::kUnknownTotal) downloader.m_rangeEnd = span.end - 1;
    if (options.split > 1) {
        // Several connections need several TCP connections: HTTP/2 would carry every range in one.
        if (!options.httpVersion) downloader.m_offerHttp2 = false;
        // At most this many requests run at once, so together they keep to --limit-rate.
        downloader.m_speedLimit /= options.split;
    }

    RequestEnd end;
    if (UseClientCertificate(options, downloader)) {
        end.report = "cannot use the client certificate '" + options.clientCert + "'";
        return end;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) return end;
        worker.request = &downloader;
        ++m_inUse;
    }
    end.succeeded = downloader.Download();
    {
        const std::lock_guard lock(m_mutex);
        worker.request = nullptr;
        --m_inUse;
        if (end.succeeded && !m_plan) end.succeeded = AnsweredLocked(worker, downloader);
        if (end.succeeded && m_plan->Total() == RangePlan::kUnknownTotal) m_plan->EndAt(*worker.range);
        if (end.succeeded && m_recording) RecordLocked();
    }
    end.refusal = downloader.RefusedAnswer();
    end.failure = downloader.LastFailure();
    end.report = downloader.ErrorText().IsEmpty() ? "the download failed" : downloader.ErrorText().str();
    end.hint = HintText(options, downloader);
    end.retryAfterSeconds = downloader.RetryAfterSeconds();
    end.unsatisfiableSize = downloader.UnsatisfiableRangeSize();
    return end;
}

bool Split::Answered(Worker& worker, const CorvanDownloader& downloader) {
    const std::lock_guard lock(m_mutex);
    return AnsweredLocked(worker, downloader);
}

void Split::LearnCredentials(const CorvanDownloader& downloader) {
    if (!downloader.m_serverUserName.IsEmpty()) {
        m_options.server = Credentials{downloader.m_serverUserName.str(), std::nullopt};
        m_resolved.serverPassword = downloader.m_serverPassword.str();
    }
    if (!downloader.m_proxyUserName.IsEmpty()) {
        m_options.proxy = Credentials{downloader.m_proxyUserName.str(), std::nullopt};
        m_resolved.proxyPassword = downloader.m_proxyPassword.str();
    }
}

// The first answer decides: its length and validators are the file's, and what it is tells
// whether the rest is split.
bool Split::AnsweredLocked(Worker& worker, const CorvanDownloader& downloader) {
    if (m_stopping) return false;
    if (m_plan) return true;  // a later answer, which the downloader has compared with the first
    LearnCredentials(downloader);
    FileOrigin answer = downloader.Answer().value_or(FileOrigin{});
    const ULONGLONG minSplit = m_state.options.minSplitSize;
    const ULONGLONG from = m_firstSpan.first;
    const bool partial = downloader.PartialAnswer();
    ULONGLONG total = 0;
    // The bytes on disk that the plan starts from: of a 200, whose body the engine gives from
    // the offset on, only those before it.
    std::vector<ByteSpan> done = m_done;
    if (partial) {
        if (!answer.length) {
            FallBackLocked(kCannotSplit);
            return false;
        }
        total = *answer.length;
        if (m_recordedTotal && *m_recordedTotal != total) {
            FallBackLocked(kRemoteChanged);
            return false;
        }
    } else {
        total = downloader.ContentLength().value_or(RangePlan::kUnknownTotal);
        if (total == RangePlan::kUnknownTotal && m_hadRecord) {
            FallBackLocked(kCannotSplit);
            return false;
        }
        done = {{0, from}};
    }
    bool split = partial && m_options.split > 1 && total > 2 * minSplit && !IfRangeValue(answer).empty();
    answer.url = m_state.resolved.url;
    if (total != RangePlan::kUnknownTotal) answer.length = total;
    m_reference = m_state.known ? m_state.known : answer;
    if (m_target.InPlace()) {
        WriteFileOrigin(m_target.Path(), answer);
        // Bytes beyond a complete prefix are written only where the record says which are there.
        m_recording = m_hadRecord || split;
        m_lastRecord = Now();
        if (m_recording && !WriteSplitRecord(m_target.Path(), {total, MergeSpans(done)})) {
            if (m_hadRecord) {
                FallBackLocked(kCannotSplit);
                return false;
            }
            m_recording = false;
            split = false;
        }
    }
    m_plan.emplace(total, done, minSplit);
    m_doneAtStart = m_plan->DoneBytes();
    ULONGLONG reserved = partial ? std::min(m_firstSpan.end, total) : std::max(from, total);
    if (split) {
        // The first connection goes on with its share after the first piece, over the same
        // connection, rather than leaving its share to others and taking half of theirs.
        const ULONGLONG gapEnd = MissingSpans(done, total).front().end;
        const ULONGLONG share = (total - SpanBytes(done)) / m_options.split;
        reserved = std::min(gapEnd, std::max(reserved, from + share));
    }
    worker.range = m_plan->Reserve({from, reserved});
    if (split) {
        m_plan->Divide(m_options.split - 1);
        for (unsigned i = 1; i < m_options.split; ++i) StartWorkerLocked();
    }
    return true;
}

bool Split::Place(Worker& worker, const BYTE* data, DWORD count, int& writeError) {
    ByteSpan claimed;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) return false;
        claimed = m_plan->Claim(*worker.range, count);
    }
    if (claimed.Length() != 0) {
        writeError = m_target.WriteAt(claimed.first, data, static_cast<DWORD>(claimed.Length()));
        const std::lock_guard lock(m_mutex);
        if (writeError != 0) {
            m_plan->Abandon(*worker.range);
            return false;
        }
        m_plan->Commit(*worker.range);
        m_received += claimed.Length();
        ShowProgressLocked();
        if (m_recording && Now() - m_lastRecord >= kRecordMilliseconds) RecordLocked();
    }
    return claimed.Length() == count;
}

bool Split::RecordLocked() {
    m_lastRecord = Now();
    return WriteSplitRecord(m_target.Path(), {m_plan->Total(), m_plan->Done()});
}

void Split::ShowProgressLocked() {
    const bool known = m_plan->Total() != RangePlan::kUnknownTotal;
    const ULONGLONG total = known ? m_plan->Total() : 0;
    SnapshotListener listener(m_snapshot);
    progress::AdvanceProgress({m_lastPercentage, m_bytesAtLastSample, m_lastSampleTick, m_startTick},
        {m_received, known, total, m_doneAtStart}, Now, listener);
    m_snapshot.bytesSoFar = m_plan->DoneBytes();
    m_snapshot.lengthKnown = known;
    m_snapshot.total = total;
    m_snapshot.connections = m_inUse;
    m_display.ShowProgress(m_snapshot);
    if (m_state.progress) m_state.progress(m_state.received + m_received);
}

void Split::StopLocked() {
    m_stopping = true;
    for (Worker& worker : m_workers) {
        if (worker.request != nullptr) worker.request->Abort();
    }
    m_stop.Set();
    m_promptCancel.Set();
}

void Split::FallBackLocked(const char* reason) {
    if (!m_fallBack && !m_failure) m_fallBack = reason;
    StopLocked();
}

void Split::Tell(const std::string& text) {
    if (m_held) {
        const std::lock_guard lock(m_mutex);
        m_heldLines.push_back(text);
        return;
    }
    m_display.ShowMessage(ErrorLine(text));
}

ULONGLONG Split::DoneBytes() const { return m_plan ? m_plan->DoneBytes() : SpanBytes(m_done); }

void Split::Keep() {
    if (m_recording) RecordLocked();
    const ULONGLONG done = DoneBytes();
    m_target.Abandon(done != 0);
    if (m_target.InPlace() && !m_state.existedBefore && done != 0) {
        PrintError(
            "kept " + std::to_string(done) + " bytes in '" + m_state.resolved.target + "'; -c finishes the file");
    }
}

SplitEnd Split::GiveUp(const RequestEnd& end, const RetryChoice& choice) {
    PrintError(end.report);
    if (!end.hint.empty()) PrintError(end.hint);
    if (choice.verdict == RetryVerdict::PastDeadline) {
        PrintError("no retry in " + SecondsText(choice.delayMilliseconds) + ": --max-time (" +
                   MaxTimeText(m_state.options) + ") ends the download first");
    }
    Keep();
    return {ExitStatus::Failed, {}};
}

// One connection from byte 0, through a temporary file where anything is on disk: what the
// split left stays as it was until a complete file replaces it.
SplitEnd Split::FallBack() {
    if (m_recording) RecordLocked();
    m_target.Abandon(DoneBytes() != 0);
    std::error_code error;
    m_state.inPlace = !std::filesystem::exists(m_state.resolved.target, error);
    m_state.resolved.resumeOffset = 0;
    m_state.known.reset();
    m_state.restarted = true;
    return {std::nullopt, m_fallBack};
}

SplitEnd Split::Finish() {
    const std::string& target = m_state.resolved.target;
    std::string error;
    if (!m_target.Finish(m_plan->Total(), error)) {
        PrintError(error);
        m_target.Abandon(true);
        return {ExitStatus::Failed, {}};
    }
    if (const std::optional<Checksum>& checksum = m_state.options.checksum) {
        const std::string actual = platform::FileDigest(m_target.Path(), checksum->algorithm).value_or("");
        if (actual != checksum->hex) {
            PrintError(ChecksumMismatchText(*checksum, actual));
            if (m_target.InPlace()) RemoveSplitRecord(target);
            m_target.Abandon(false);
            return {ExitStatus::Failed, {}};
        }
    }
    if (!m_target.Replace(error)) {
        PrintError(error);
        return {ExitStatus::Failed, {}};
    }
    if (m_target.InPlace()) RemoveSplitRecord(target);
    if (m_received == 0 && SpanBytes(m_done) != 0) {
        m_display.ShowStatus("'" + target + "' is already complete (" + std::to_string(m_plan->Total()) + " bytes)");
    } else {
        m_display.Finish(Summary{m_state.shownTarget, m_received, Now() - m_start});
    }
    return {ExitStatus::Success, {}};
}

}  // namespace

bool SplitApplies(const DownloadState& state) {
    const Options& options = state.options;
    const std::string& target = state.resolved.target;
    if (state.sink != BodySink::File || options.resumeFrom || (options.verb && *options.verb != "GET")) return false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return false;
    if (options.split > 1) return true;
    return options.continueDownload && state.inPlace && ReadSplitRecord(target).has_value();
}

SplitEnd RunSplit(const RunContext& run, DownloadState& state) {
    Split split(run, state);
    return split.Run();
}

}  // namespace cli
