// The engine as corvan runs it: its reports go to the console display, and a 401 or 407
// that the given credentials cannot satisfy is answered by asking the user.
#pragma once

#include <optional>

#include "cli/CommandLine.h"
#include "cli/ConsoleDisplay.h"
#include "engine/CCorvaner2.h"

namespace cli {

// Asks the user for a user name and password.
class CredentialPrompt {
public:
    virtual ~CredentialPrompt() = default;
    // status is 401 (the server asks) or 407 (the proxy asks). None: the user gave up,
    // or the question was cancelled.
    virtual std::optional<Credentials> Ask(DWORD status, const CString& server) = 0;
};

class CorvanDownloader : public CCorvaner2 {
public:
    // How often the user is asked in one download before the challenge is reported.
    static constexpr int kMaxPrompts = 3;

    // prompt may be null: nobody can be asked.
    CorvanDownloader(ConsoleDisplay& display, CredentialPrompt* prompt, TickSource tick);

    // The text of the last error the engine reported; empty when none.
    const CString& ErrorText() const { return m_errorText; }
    // Bytes received in this transfer, the resume offset not included.
    ULONGLONG BytesReceived() const { return m_bytesReceived; }
    // Shows "Aborting transfer".
    void ShowAborting();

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

private:
    bool AnswerChallenge(DWORD status);

    ConsoleDisplay& m_display;
    CredentialPrompt* m_prompt;
    TickSource m_tick;
    CString m_errorText;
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
