#include "cli/CorvanDownloader.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "SnapshotListener.h"
#include "Terminal.h"
#include "cli/FileOrigin.h"
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/engine/HeaderQueries.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/HttpStatus.h"
#include "tolvarn2/progress/ProgressArithmetic.h"
#include "tolvarn2/progress/ProgressTexts.h"

using namespace tolvarn2;

namespace cli {
namespace {

// The value of a response header; empty when there is none.
std::string QueryHeader(HINTERNET request, const wchar_t* name) { return QueryCustomHeader(request, name).str(); }

std::optional<ULONGLONG> ParseNumber(std::string_view text) {
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// SIZE of "bytes */SIZE", the Content-Range of a 416 (RFC 9110 14.4).
std::optional<ULONGLONG> UnsatisfiedRangeSize(std::string_view value) {
    constexpr std::string_view kPrefix = "bytes */";
    if (value.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    return ParseNumber(value.substr(kPrefix.size()));
}

// TOTAL of "bytes FIRST-LAST/TOTAL", the Content-Range of a 206 (RFC 9110 14.4); none for "*".
std::optional<ULONGLONG> CompleteLength(std::string_view value) {
    const std::size_t slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return ParseNumber(value.substr(slash + 1));
}

}  // namespace

std::string ChecksumMismatchText(const Checksum& expected, const std::string& actual) {
    return "checksum mismatch: expected " + expected.algorithm + " " + expected.hex + ", got " +
           (actual.empty() ? std::string("none (the file cannot be read)") : actual);
}

CorvanDownloader::CorvanDownloader(
    ConsoleDisplay& display, CredentialPrompt* prompt, TickSource tick, TransferPlan plan)
    : m_display(display), m_plan(std::move(plan)), m_prompt(prompt), m_tick(std::move(tick)) {
    // Whether anyone can be asked is decided in PromptForCredentials, which reports the
    // challenge itself when nobody can.
    m_promptServerDetails = true;
    m_promptProxyDetails = true;
}

void CorvanDownloader::ShowAborting() { CCorvaner2::SetStatus(engine::IDS_ABORTING); }

bool CorvanDownloader::SetServerCredentials(DWORD scheme) {
    if (!CCorvaner2::SetServerCredentials(scheme)) return false;
    if (!m_serverUserName.IsEmpty()) m_serverSchemesTried |= scheme;
    return true;
}

bool CorvanDownloader::SetProxyCredentials(DWORD scheme) {
    if (!CCorvaner2::SetProxyCredentials(scheme)) return false;
    if (!m_proxyUserName.IsEmpty()) m_proxySchemesTried |= scheme;
    return true;
}

void CorvanDownloader::OnStatusCallback(HINTERNET handle, DWORD status, LPVOID information, DWORD informationLength) {
    CCorvaner2::OnStatusCallback(handle, status, information, informationLength);
    if (const std::optional<CString> text = progress::NotificationStatusText(status, information)) {
        SetStatus(text->GetString());
    }
}

void CorvanDownloader::OnWinHttpError(UINT stringId, DWORD error) {
    const DWORD code = error != 0 ? error : GetLastError();
    CCorvaner2::OnWinHttpError(stringId, code);
    m_errorText.Keep(stringId, code);
    m_failure = Failure{false, stringId, code};
}

void CorvanDownloader::OnHttpStatusError(UINT stringId, DWORD number) {
    CCorvaner2::OnHttpStatusError(stringId, number);
    m_errorText.KeepStatus(stringId, number);
    m_failure = Failure{true, stringId, number};
    if (number == HTTP_STATUS_TOO_MANY_REQUESTS || number == HTTP_STATUS_SERVICE_UNAVAIL) {
        // A date counts from the server's own clock where it gives one.
        const std::optional<std::time_t> serverNow = ParseHttpDate(QueryHeader(m_hRequest.load(), L"Date"));
        m_retryAfterSeconds = cli::RetryAfterSeconds(
            QueryHeader(m_hRequest.load(), L"Retry-After"), serverNow.value_or(std::time(nullptr)));
    }
    if (number == HTTP_STATUS_RANGE_NOT_SATISFIABLE) {
        m_unsatisfiableRangeSize = UnsatisfiedRangeSize(QueryHeader(m_hRequest.load(), L"Content-Range"));
    }
}

void CorvanDownloader::OnGotContentLength(ULONGLONG contentLength) {
    CCorvaner2::OnGotContentLength(contentLength);
    m_contentLength = contentLength;
}

CString CorvanDownloader::GetRequestHeaders() {
    CString headers = CCorvaner2::GetRequestHeaders();
    const std::string ifRange = m_plan.expected ? IfRangeValue(*m_plan.expected) : std::string();
    if ((m_resumeOffset != 0 || m_rangeEnd) && !ifRange.empty()) headers += ("If-Range: " + ifRange + "\r\n").c_str();
    return headers;
}

// A server that ignores If-Range may answer a changed file with a 206 of its new bytes,
// and one that ignores Range sends the same file whole: only the validators tell.
bool CorvanDownloader::CheckAnswer() {
    if (m_answer) return m_refusal == Refusal::None;
    HINTERNET request = m_hRequest.load();
    DWORD status = 0;
    m_partial = QueryStatusCode(request, status) && status == HTTP_STATUS_PARTIAL_CONTENT;
    m_answer = FileOrigin{
        m_plan.originUrl, QueryHeader(request, L"ETag"), QueryHeader(request, L"Last-Modified"), std::nullopt};
    if (m_partial) {
        m_answer->length = CompleteLength(QueryHeader(request, L"Content-Range"));
        if (!m_answer->length && !m_rangeEnd && m_contentLength) m_answer->length = m_resumeOffset + *m_contentLength;
    } else {
        m_answer->length = m_contentLength;
    }
    m_refusal = Judge(m_partial);
    if (m_refusal == Refusal::None) return true;
    Abort();
    return false;
}

Refusal CorvanDownloader::Judge(bool partial) const {
    const bool same = m_plan.expected && SameRemoteFile(*m_plan.expected, *m_answer);
    if (m_plan.expected && !same) return Refusal::RemoteChanged;
    if (m_plan.rangeOnly && !partial) return Refusal::NotARange;
    if (m_resumeOffset != 0 && m_plan.sink != BodySink::File && !partial && !same) return Refusal::CannotResume;
    return Refusal::None;
}

// The target has been cut to where these bytes go: from here on it belongs to this answer.
void CorvanDownloader::OnFirstBytes() {
    if (m_plan.sink == BodySink::File && !m_plan.originUrl.empty()) WriteFileOrigin(m_targetPath.str(), *m_answer);
}

bool CorvanDownloader::WriteToStandardOutput(const BYTE* data, DWORD count) {
    const int failure = WriteAll(STDOUT_FILENO, std::string_view(reinterpret_cast<const char*>(data), count));
    if (failure != 0) OnWinHttpError(engine::IDS_TRANSFER_ERROR, static_cast<DWORD>(failure));
    return failure == 0;
}

bool CorvanDownloader::OnReceivedData(const BYTE* data, DWORD count) {
    if (!CheckAnswer()) return false;
    if (!m_bytesCame) {
        m_bytesCame = true;
        OnFirstBytes();
    }
    if (m_plan.sink == BodySink::StandardOutput && !WriteToStandardOutput(data, count)) return false;
    if (m_plan.streamDigest != nullptr) m_plan.streamDigest->Update(data, count);
    // A streamed body has no target, so the base writes only a file's bytes and sees the abort.
    return CCorvaner2::OnReceivedData(data, count);
}

bool CorvanDownloader::Matches(const std::string& actual) {
    if (actual == m_plan.checksum->hex) return true;
    m_checksumFailed = true;
    m_errorText = ChecksumMismatchText(*m_plan.checksum, actual).c_str();
    m_failure = Failure{};
    return false;
}

bool CorvanDownloader::CheckCompletedFile(const CString& path) {
    if (!CCorvaner2::CheckCompletedFile(path)) return false;
    if (!m_plan.checksum) return true;
    return Matches(platform::FileDigest(path.str(), m_plan.checksum->algorithm).value_or(""));
}

bool CorvanDownloader::CheckStreamedBody() {
    return m_plan.streamDigest == nullptr || Matches(m_plan.streamDigest->HexFinal());
}

// The engine has already applied the credentials it had before it comes here, and it
// does not say whether the server or the proxy asked, so the answer is read again.
bool CorvanDownloader::PromptForCredentials(DWORD& error) {
    error = 0;
    DWORD status = 0;
    if (!QueryStatusCode(m_hRequest.load(), status)) {
        OnWinHttpError(engine::IDS_RESPONSE_ERROR, GetLastError());
        return false;
    }
    engine::ChallengeSide side{};
    DWORD scheme = 0;
    if (!ReadChallenge(side, scheme)) {
        // As the engine reports them: a challenge it cannot read, or a status that asks for nothing.
        if (const DWORD code = GetLastError(); code != ERROR_SUCCESS) {
            OnWinHttpError(engine::IDS_DOWNLOAD_ERROR, code);
        } else {
            OnHttpStatusError(engine::IDS_HTTP_STATUS_ERROR, status);
        }
        return false;
    }
    if (scheme == 0) {
        OnHttpStatusError(engine::IDS_HTTP_STATUS_ERROR, status);
        return false;
    }
    return AnswerChallenge(status, side, scheme);
}

bool CorvanDownloader::AnswerChallenge(DWORD status, engine::ChallengeSide side, DWORD scheme) {
    const bool proxy = side == engine::ChallengeSide::Proxy;
    CString& userName = proxy ? m_proxyUserName : m_serverUserName;
    CString& password = proxy ? m_proxyPassword : m_serverPassword;
    DWORD& tried = proxy ? m_proxySchemesTried : m_serverSchemesTried;
    if (userName.IsEmpty() || (tried & scheme) != 0) {
        if (m_prompt == nullptr || m_promptsLeft == 0) {
            OnHttpStatusError(engine::IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        --m_promptsLeft;
        const std::optional<Credentials> answer = m_prompt->Ask(status, proxy ? m_proxyServer : m_server);
        if (!answer) {
            // A cancelled question belongs to an abort, which reports nothing.
            if (!IsAborted()) OnHttpStatusError(engine::IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        userName = answer->userName.c_str();
        password = answer->password.value_or("").c_str();
        tried = 0;
    }
    return proxy ? SetProxyCredentials(scheme) : SetServerCredentials(scheme);
}

void CorvanDownloader::SetStatus(const char* text) {
    CCorvaner2::SetStatus(text);
    m_display.ShowStatus(text);
}

void CorvanDownloader::OnProgress(ULONGLONG bytesReceived, bool lengthKnown, ULONGLONG totalSize) {
    CCorvaner2::OnProgress(bytesReceived, lengthKnown, totalSize);
    // A read that brought only skipped bytes, or none, is the first sight of some answers.
    if (!CheckAnswer()) return;
    m_bytesReceived = bytesReceived;
    SnapshotListener listener(m_snapshot);
    progress::AdvanceProgress({m_lastPercentage, m_bytesAtLastSample, m_lastSampleTick, m_startTick},
        {bytesReceived, lengthKnown, totalSize, m_resumeOffset}, m_tick, listener);
    m_snapshot.bytesSoFar = bytesReceived + m_resumeOffset;
    m_snapshot.lengthKnown = lengthKnown;
    m_snapshot.total = totalSize;
    m_display.ShowProgress(m_snapshot);
    if (m_plan.onProgress) m_plan.onProgress(bytesReceived);
}

}  // namespace cli
