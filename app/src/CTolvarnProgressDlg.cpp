#include "app/CTolvarnProgressDlg.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "app/CCredentialsDlg.h"
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/EnvironmentProxy.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/MessageMap.h"
#include "tolvarn2/platform/Messages.h"

using namespace tolvarn2;

namespace {

constexpr UINT WM_ASK_CREDENTIALS = WM_APP + 40;
constexpr UINT WM_END_QUESTION = WM_APP + 41;

// A proxy's URL as a caption shows it: without the user name and password it may carry.
std::string WithoutUserInfo(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start || end == start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace

CTolvarnProgressDlg::CTolvarnProgressDlg(CWnd* parent) : CCorvanDlg2(parent) {}

const platform::MessageMap& CTolvarnProgressDlg::GetMessageMap() const {
    static const platform::MessageMap map(CCorvanDlg2::GetMessageMap(),
        {
            platform::MessageEntry(WM_ASK_CREDENTIALS, &CTolvarnProgressDlg::OnAskCredentials),
            platform::MessageEntry(WM_END_QUESTION, &CTolvarnProgressDlg::OnEndQuestion),
        });
    return map;
}

// The engine does not say whether the server or the proxy asked, so the answer is read again.
bool CTolvarnProgressDlg::PromptForCredentials(DWORD& error) {
    engine::ChallengeSide side = engine::ChallengeSide::Server;
    DWORD scheme = 0;
    if (!ReadChallenge(side, scheme)) {
        error = GetLastError();
        return false;
    }
    error = 0;
    if (scheme == 0) return false;
    const bool proxy = side == engine::ChallengeSide::Proxy;

    std::unique_lock lock(m_questionMutex);
    m_question = Question{proxy, true, false, {}, {}};
    // A question the user-interface thread can no longer take is no answer to wait for.
    if (!PostMessage(WM_ASK_CREDENTIALS)) return false;
    // The worker waits for the user; an abort meanwhile takes the question away, once.
    bool endAsked = false;
    while (m_question.pending) {
        m_answered.wait_for(lock, std::chrono::milliseconds(50));
        if (m_question.pending && !endAsked && IsAborted()) {
            if (!PostMessage(WM_END_QUESTION)) return false;
            endAsked = true;
        }
    }
    if (!m_question.accepted || IsAborted()) return false;
    CString& userName = proxy ? m_proxyUserName : m_serverUserName;
    CString& password = proxy ? m_proxyPassword : m_serverPassword;
    userName = m_question.userName;
    password = m_question.password;
    lock.unlock();
    // Pre-authentication may have used up the engine's own turn to apply them.
    return proxy ? SetProxyCredentials(scheme) : SetServerCredentials(scheme);
}

INT_PTR CTolvarnProgressDlg::AskCredentials(CCredentialsDlg& dialog) { return dialog.DoModal(); }

LRESULT CTolvarnProgressDlg::OnAskCredentials(WPARAM, LPARAM) {
    CString caption("Log in to ");
    {
        // Taken after the worker's wait let go of it, so what the worker set is visible here.
        std::lock_guard lock(m_questionMutex);
        if (!m_question.proxy) {
            caption += m_server;
        } else if (m_proxyServer.IsEmpty()) {
            // The user's environment named the proxy.
            const std::optional<platform::EnvironmentProxy> proxy = platform::ProxyFromEnvironment(
                m_serviceType == AFX_INET_SERVICE_HTTPS ? "https" : "http", m_server.str());
            caption += "the proxy";
            if (proxy) {
                caption += " ";
                caption += WithoutUserInfo(proxy->value).c_str();
            }
        } else {
            caption += "the proxy ";
            caption += m_proxyServer;
        }
    }
    CCredentialsDlg dialog(caption, this);
    INT_PTR result = IDCANCEL;
    if (!IsAborted()) {
        m_asking = &dialog;
        result = AskCredentials(dialog);
        m_asking = nullptr;
    }
    std::lock_guard lock(m_questionMutex);
    m_question.pending = false;
    m_question.accepted = result == IDOK;
    m_question.userName = dialog.m_userName;
    m_question.password = dialog.m_password;
    m_answered.notify_one();
    return 0;
}

LRESULT CTolvarnProgressDlg::OnEndQuestion(WPARAM, LPARAM) {
    if (m_asking != nullptr) m_asking->EndDialog(IDCANCEL);
    return 0;
}
