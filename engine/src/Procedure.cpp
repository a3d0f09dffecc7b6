// Download: the whole procedure from the URL to the closed file.
#include <atomic>
#include <memory>
#include <optional>

#include "CCorvaner2Impl.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/engine/DownloadUrl.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/engine/HeaderQueries.h"
#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/HttpStatus.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

using namespace engine;

// Runs DoDownload, closes the handles and, if a target path was given, lets FinishTarget settle
// the file. That step is needed after a failure too, since it closes the file and gives up the
// lock; its answer is final, so a complete transfer can still end as false.
bool CCorvaner2::Download() {
    m_impl->m_keptReplacement.Empty();
    const bool hasTarget = !m_targetPath.IsEmpty();
    bool result = DoDownload();
    ReleaseHandles();
    return hasTarget ? m_impl->FinishTarget(result) : result;
}

bool CCorvaner2::DoDownload() {
    ReleaseHandles();
    // An abort is seen between every two stages, so an early one ends the download at once.
    if (IsAborted()) return false;
    // A read of zero bytes looks like the end of a body, so a buffer size of 0 is refused before
    // anything is opened.
    if (m_readBufferSize == 0) {
        m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, ERROR_INVALID_PARAMETER);
        return false;
    }
    m_url = CompleteDownloadUrl(m_url);
    if (!AfxParseURL(m_url, m_serviceType, m_server, m_object, m_port)) {
        m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }

    if (IsAborted()) return false;
    // Only an empty path together with m_downloadWithoutFile skips the target.
    if (!(m_downloadWithoutFile && m_targetPath.IsEmpty()) && !m_impl->OpenTarget()) return false;

    if (IsAborted() || !CreateSession() || IsAborted() || !CreateConnection() || IsAborted() || !CreateRequest() ||
        IsAborted()) {
        return false;
    }
    return m_impl->SendAndReceive();
}

// Reads and drops the body of a refused answer so that the request can be sent again. A failed
// read ends the loop like the end of the body and is not reported here.
void CCorvaner2::Impl::DrainBody() {
    const auto buffer = std::make_unique_for_overwrite<BYTE[]>(self.m_readBufferSize);
    DWORD bytesRead = 0;
    while (WinHttpReadData(self.m_hRequest.load(), buffer.get(), self.m_readBufferSize, &bytesRead) && bytesRead != 0) {
    }
}

// Sends the request until an answer settles the download. It is sent again after a client
// certificate (once), stored credentials (once for each side) or a prompt (as often as the hook
// returns true). With a stored user name and no preauth, a first 401 sets the credentials and a
// second one goes on to the prompt.
bool CCorvaner2::Impl::SendAndReceive() {
    bool proxyCredentialsApplied = false;
    bool serverCredentialsApplied = false;
    bool clientCertificateApplied = false;
    if (self.m_useProxyPreauth) {
        if (!self.SetProxyCredentials(self.m_proxyPreauthScheme)) return false;
        // Preauth uses up this side's one try, so a 407 that still comes is not answered with the
        // same stored credentials.
        proxyCredentialsApplied = true;
    }
    if (self.m_useServerPreauth) {
        if (!self.SetServerCredentials(self.m_serverPreauthScheme)) return false;
        serverCredentialsApplied = true;
    }

    for (;;) {
        if (self.IsAborted()) return false;
        const CStringW headers(self.GetRequestHeaders());
        if (!WinHttpSendRequest(self.m_hRequest.load(), headers, static_cast<DWORD>(headers.GetLength()),
                WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(&self))) {
            ReportWinHttpError(IDS_CONNECT_ERROR, GetLastError());
            return false;
        }
        if (!WinHttpReceiveResponse(self.m_hRequest.load(), nullptr)) {
            // Saved at once, because ApplyClientCertificate may change the last error before it is
            // reported below.
            const DWORD code = GetLastError();
            if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && !clientCertificateApplied &&
                self.ApplyClientCertificate()) {
                clientCertificateApplied = true;
                continue;
            }
            ReportWinHttpError(IDS_RESPONSE_ERROR, code);
            return false;
        }
        DWORD status = 0;
        if (!QueryStatusCode(self.m_hRequest.load(), status)) {
            ReportWinHttpError(IDS_RESPONSE_ERROR, GetLastError());
            return false;
        }

        if (self.IsAborted()) return false;
        if (status == HTTP_STATUS_OK || status == HTTP_STATUS_PARTIAL_CONTENT) return TransferFile(status);
        if (!engine::ChallengeSideOf(status)) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }

        DrainBody();
        engine::ChallengeSide side = engine::ChallengeSide::Server;
        DWORD scheme = 0;
        if (!self.ReadChallenge(side, scheme)) {
            ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
        const bool proxy = side == engine::ChallengeSide::Proxy;
        if (scheme == 0) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        const CString& userName = proxy ? self.m_proxyUserName : self.m_serverUserName;
        // A reference, so that setting it marks the right side: a 407 followed by a 401 gets one
        // try for each.
        bool& applied = proxy ? proxyCredentialsApplied : serverCredentialsApplied;
        if (!userName.IsEmpty() && !applied) {
            if (!(proxy ? self.SetProxyCredentials(scheme) : self.SetServerCredentials(scheme))) return false;
            applied = true;
            continue;
        }
        if (!(proxy ? self.m_promptProxyDetails : self.m_promptServerDetails)) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        DWORD error = 0;
        if (self.PromptForCredentials(error)) continue;
        // A prompt that returns false and leaves error at 0 ends the download without a report, as
        // the base hook does.
        if (error != 0) ReportWinHttpError(IDS_ABORTING, error);
        return false;
    }
}

}  // namespace tolvarn2
