#include "cli/CorvanDownloader.h"

#include "engine/EngineStrings.h"
#include "progress/ProgressArithmetic.h"
#include "progress/ProgressTexts.h"

namespace cli {
namespace {

// Collects what one progress call brings into the snapshot the display draws.
class SnapshotListener : public progress::ProgressListener {
public:
    explicit SnapshotListener(ProgressSnapshot& snapshot) : m_snapshot(snapshot) {}
    void OnPercentage(int percent) override { m_snapshot.percent = percent; }
    void OnTimeLeft(DWORD seconds, ULONGLONG, ULONGLONG) override { m_snapshot.secondsLeft = seconds; }
    void OnTransferRate(double rate) override { m_snapshot.rate = rate; }

private:
    ProgressSnapshot& m_snapshot;
};

}  // namespace

CorvanDownloader::CorvanDownloader(ConsoleDisplay& display, CredentialPrompt* prompt, TickSource tick)
    : m_display(display), m_prompt(prompt), m_tick(std::move(tick)) {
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

void CorvanDownloader::OnStatusCallback(HINTERNET handle, DWORD status, LPVOID information,
                                        DWORD informationLength) {
    CCorvaner2::OnStatusCallback(handle, status, information, informationLength);
    if (const std::optional<CString> text = progress::NotificationStatusText(status, information)) {
        SetStatus(text->GetString());
    }
}

void CorvanDownloader::OnWinHttpError(UINT stringId, DWORD error) {
    const DWORD code = error != 0 ? error : GetLastError();
    CCorvaner2::OnWinHttpError(stringId, code);
    m_errorText = WinHttpErrorText(stringId, code);
}

void CorvanDownloader::OnHttpStatusError(UINT stringId, DWORD number) {
    CCorvaner2::OnHttpStatusError(stringId, number);
    m_errorText = HttpStatusErrorText(stringId, number);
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
    if (status != HTTP_STATUS_DENIED && status != HTTP_STATUS_PROXY_AUTH_REQ) {
        OnHttpStatusError(engine::IDS_HTTP_STATUS_ERROR, status);
        return false;
    }
    return AnswerChallenge(status);
}

bool CorvanDownloader::AnswerChallenge(DWORD status) {
    const bool proxy = status == HTTP_STATUS_PROXY_AUTH_REQ;
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (!WinHttpQueryAuthSchemes(m_hRequest.load(), &supported, &first, &target)) {
        OnWinHttpError(engine::IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    const DWORD scheme = proxy ? ChooseProxyAuthScheme(supported) : ChooseAuthScheme(supported);
    if (scheme == 0) {
        OnHttpStatusError(engine::IDS_HTTP_STATUS_ERROR, status);
        return false;
    }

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
    m_bytesReceived = bytesReceived;
    SnapshotListener listener(m_snapshot);
    progress::AdvanceProgress({m_lastPercentage, m_bytesAtLastSample, m_lastSampleTick, m_startTick},
                              {bytesReceived, lengthKnown, totalSize, m_resumeOffset}, m_tick, listener);
    m_snapshot.bytesSoFar = bytesReceived + m_resumeOffset;
    m_snapshot.lengthKnown = lengthKnown;
    m_snapshot.total = totalSize;
    m_display.ShowProgress(m_snapshot);
}

}  // namespace cli
