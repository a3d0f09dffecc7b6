// The engine as corvan runs it: its reports go to the console display, and a 401 or 407
// that the given credentials cannot satisfy is answered by asking the user.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/ConsoleDisplay.h"
#include "cli/FileOrigin.h"
#include "cli/Retry.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/engine/LastReportText.h"
#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace cli {

// Asks the user for a user name and password.
class CredentialPrompt {
public:
    virtual ~CredentialPrompt() = default;
    // status is 401 (the server asks) or 407 (the proxy asks). None: the user gave up,
    // or the question was cancelled.
    virtual std::optional<Credentials> Ask(DWORD status, const CString& server) = 0;
};

// Where the body goes: into the target file, to standard output, or nowhere.
enum class BodySink { File, StandardOutput, Discard };

// What one attempt does beyond the engine's settings.
struct TransferPlan {
    BodySink sink = BodySink::File;
    // Recorded with the target once its first byte has come; empty: nothing recorded.
    std::string originUrl;
    // The remote file a resume continues: its If-Range is sent, and an answer that shows
    // another file is refused before any byte is kept. None: a resume is not checked.
    std::optional<FileOrigin> expected;
    std::optional<Checksum> checksum;
    // The digest of a body that lands in no file, shared by the attempts of one run.
    platform::Digest* streamDigest = nullptr;
    // Told the bytes of this attempt after every read; may be empty.
    std::function<void(ULONGLONG)> onProgress = {};
    // Only a 206 is taken: a range of a split file cannot use the whole file.
    bool rangeOnly = false;
};

// Why the downloader itself ended an attempt once the answer had come.
enum class Refusal {
    None,
    RemoteChanged,  // the validators or the length differ from the expected ones
    CannotResume,   // a resume of a stream got the whole body of a file it cannot prove the same
    NotARange,      // a request that must get a range got the whole file
};

// "checksum mismatch: expected sha256 HEX, got HEX"; actual empty: the file could not be read.
std::string ChecksumMismatchText(const Checksum& expected, const std::string& actual);

class CorvanDownloader : public CCorvaner2 {
public:
    // How often the user is asked in one download before the challenge is reported.
    static constexpr int kMaxPrompts = 3;

    // prompt may be null: nobody can be asked.
    CorvanDownloader(ConsoleDisplay& display, CredentialPrompt* prompt, TickSource tick, TransferPlan plan = {});

    // The text of the last error the engine reported; empty when none.
    const CString& ErrorText() const { return m_errorText; }
    // Bytes received in this transfer, the resume offset not included.
    ULONGLONG BytesReceived() const { return m_bytesReceived; }
    // Shows "Aborting transfer".
    void ShowAborting();

    // How the last report came about; none when nothing was reported.
    const std::optional<Failure>& LastFailure() const { return m_failure; }
    // The delay a 429 or 503 asked for (Retry-After in seconds).
    std::optional<ULONGLONG> RetryAfterSeconds() const { return m_retryAfterSeconds; }
    // The remote file's size that a 416 named (Content-Range: bytes */SIZE).
    std::optional<ULONGLONG> UnsatisfiableRangeSize() const { return m_unsatisfiableRangeSize; }
    bool ChecksumFailed() const { return m_checksumFailed; }
    // The Content-Length of the answer that brought the body.
    std::optional<ULONGLONG> ContentLength() const { return m_contentLength; }
    // Checks the body that went to standard output or nowhere against the checksum;
    // false on a mismatch, which ErrorText() then describes.
    bool CheckStreamedBody();
    // What identifies the remote file in the answer that brought the body; none before one came.
    const std::optional<FileOrigin>& Answer() const { return m_answer; }
    // Whether that answer was a 206.
    bool PartialAnswer() const { return m_partial; }
    Refusal RefusedAnswer() const { return m_refusal; }
    const CString& ServerName() const { return m_server; }
    bool Secure() const { return m_serviceType == AFX_INET_SERVICE_HTTPS; }
    INTERNET_PORT ServerPort() const { return m_port; }

protected:
    bool SetServerCredentials(DWORD scheme) override;
    bool SetProxyCredentials(DWORD scheme) override;
    void OnStatusCallback(HINTERNET handle, DWORD status, LPVOID information, DWORD informationLength) override;
    void OnWinHttpError(UINT stringId, DWORD error) override;
    void OnHttpStatusError(UINT stringId, DWORD number) override;
    bool PromptForCredentials(DWORD& error) override;
    void SetStatus(const char* text) override;
    using CCorvaner2::SetStatus;
    void OnProgress(ULONGLONG bytesReceived, bool lengthKnown, ULONGLONG totalSize) override;
    void OnGotContentLength(ULONGLONG contentLength) override;
    CString GetRequestHeaders() override;
    bool OnReceivedData(const BYTE* data, DWORD count) override;
    bool CheckCompletedFile(const CString& path) override;

private:
    bool AnswerChallenge(DWORD status, engine::ChallengeSide side, DWORD scheme);
    bool Matches(const std::string& actual);
    Refusal Judge(bool partial) const;
    // Reads the answer once, at its first read, and refuses it (aborting the transfer) when
    // it does not continue the expected file; false once refused.
    bool CheckAnswer();
    void OnFirstBytes();
    bool WriteToStandardOutput(const BYTE* data, DWORD count);

    ConsoleDisplay& m_display;
    TransferPlan m_plan;
    std::optional<Failure> m_failure;
    std::optional<FileOrigin> m_answer;
    bool m_partial = false;
    Refusal m_refusal = Refusal::None;
    std::optional<ULONGLONG> m_retryAfterSeconds;
    std::optional<ULONGLONG> m_unsatisfiableRangeSize;
    bool m_checksumFailed = false;
    std::optional<ULONGLONG> m_contentLength;
    bool m_bytesCame = false;
    CredentialPrompt* m_prompt;
    TickSource m_tick;
    engine::LastReportText m_errorText;
    int m_promptsLeft = kMaxPrompts;
    // The schemes the present credentials of each kind were set with, so that a
    // challenge for another scheme gets them once more before anyone is asked.
    DWORD m_serverSchemesTried = 0;
    DWORD m_proxySchemesTried = 0;

    ULONGLONG m_bytesReceived = 0;
    ProgressSnapshot m_snapshot;
    int m_lastPercentage = -1;
    ULONGLONG m_bytesAtLastSample = 0;
    ULONGLONG m_lastSampleTick = 0;
    ULONGLONG m_startTick = 0;
};

}  // namespace cli
