// Download: the whole procedure from the URL to the closed file.
#include <memory>
#include <optional>

#include "engine/CCorvaner2.h"
#include "engine/Challenge.h"
#include "engine/DownloadUrl.h"
#include "engine/EngineStrings.h"
#include "platform/AfxUrl.h"

using namespace engine;

namespace {

bool FileExists(const CString& path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool HoldsBytes(const CString& path) {
    CFileStatus status;
    return CFile::GetStatus(path, status) && status.m_size != 0;
}

}  // namespace

bool CCorvaner2::DeleteDownloadedFile() { return DeleteFileA(m_targetPath) != FALSE; }

bool CCorvaner2::Download() {
    const bool hasTarget = !m_targetPath.IsEmpty();
    const bool existedBefore = hasTarget && FileExists(m_targetPath);
    bool result = DoDownload();
    ReleaseHandles();
    if (!hasTarget) return result;
    result = FinishTarget(result);
    if (!result && !existedBefore && FileExists(m_targetPath) && !(m_keepPartialFile && HoldsBytes(m_targetPath))) {
        DeleteDownloadedFile();
    }
    return result;
}

bool CCorvaner2::FinishTarget(bool succeeded) {
    bool result = succeeded;
    if (m_file.IsOpen()) {
        try {
            m_file.Close();
        } catch (const CFileException& e) {
            // Data that did not reach the disk is not a finished download.
            if (result) {
                ReportWinHttpError(IDS_TRANSFER_ERROR, static_cast<DWORD>(e.m_lOsError));
                result = false;
            }
        }
    }
    const bool replacing = !m_temporaryPath.IsEmpty();
    if (result && !CheckCompletedFile(replacing ? m_temporaryPath : m_targetPath)) result = false;
    if (replacing) {
        if (result && !MoveFileExA(m_temporaryPath, m_replacedPath, MOVEFILE_REPLACE_EXISTING)) {
            ReportWinHttpError(IDS_TRANSFER_ERROR, GetLastError());
            result = false;
        }
        if (!result) DeleteFileA(m_temporaryPath);
        m_temporaryPath.Empty();
        m_replacedPath.Empty();
    }
    if (m_targetLock.IsOpen()) {
        try {
            m_targetLock.Close();
        } catch (const CFileException&) {
            // Nothing was written through it: the old file is as it was.
        }
    }
    return result;
}

bool CCorvaner2::OpenTarget() {
    // Opening a pipe would block until a reader comes; a folder, device or socket cannot
    // hold a download either.
    if (const DWORD kind = CFile::CheckWritableKind(m_targetPath); kind != 0) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, kind);
        return false;
    }
    CFileStatus status;
    const bool exists = CFile::GetStatus(m_targetPath, status) != FALSE;
    // Resuming past the end of an existing file would put bytes into its middle that the
    // server never sent. A new file resumed at an offset is extended to it, as asked.
    if (m_resumeOffset != 0 && exists && m_resumeOffset > status.m_size) {
        ReportWinHttpError(IDS_RESUME_BEYOND_END, ERROR_INVALID_PARAMETER);
        return false;
    }
    if (exists && m_resumeOffset == 0 && CFile::IsRegularFile(m_targetPath)) {
        // The old file stays whole until a complete new one replaces it; meanwhile it is
        // only locked against another download. A link stays a link to the new file.
        const CString replaced = CFile::FinalPath(m_targetPath);
        if (!m_targetLock.Open(replaced, CFile::shareDenyWrite | CFile::modeWrite) || !m_file.CreateBeside(replaced)) {
            ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
            return false;
        }
        m_replacedPath = replaced;
        m_temporaryPath = m_file.GetFilePath();
        return true;
    }

    // An existing target is opened without truncating it: it is cut or extended only
    // once an answer with a body has arrived, so a failure leaves it as it was.
    const UINT mode = exists ? CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyWrite | CFile::modeWrite
                             : CFile::modeCreate | CFile::shareDenyWrite | CFile::modeWrite;
    if (!m_file.Open(m_targetPath, mode)) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
        return false;
    }
    return true;
}

bool CCorvaner2::DoDownload() {
    ReleaseHandles();
    // An abort is seen between every two stages, so an early one ends the download at once.
    if (IsAborted()) return false;
    if (m_readBufferSize == 0) {
        ReportWinHttpError(IDS_DOWNLOAD_ERROR, ERROR_INVALID_PARAMETER);
        return false;
    }
    m_url = CompleteDownloadUrl(m_url);
    if (!AfxParseURL(m_url, m_serviceType, m_server, m_object, m_port)) {
        ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }

    if (IsAborted()) return false;
    if (!(m_downloadWithoutFile && m_targetPath.IsEmpty()) && !OpenTarget()) return false;

    if (IsAborted() || !CreateSession() || IsAborted() || !CreateConnection() || IsAborted() || !CreateRequest() ||
        IsAborted()) {
        return false;
    }
    return SendAndReceive();
}

void CCorvaner2::DrainBody() {
    const auto buffer = std::make_unique_for_overwrite<BYTE[]>(m_readBufferSize);
    DWORD bytesRead = 0;
    while (WinHttpReadData(m_hRequest.load(), buffer.get(), m_readBufferSize, &bytesRead) && bytesRead != 0) {
    }
}

bool CCorvaner2::SendAndReceive() {
    bool proxyCredentialsApplied = false;
    bool serverCredentialsApplied = false;
    bool clientCertificateApplied = false;
    if (m_useProxyPreauth) {
        if (!SetProxyCredentials(m_proxyPreauthScheme)) return false;
        proxyCredentialsApplied = true;
    }
    if (m_useServerPreauth) {
        if (!SetServerCredentials(m_serverPreauthScheme)) return false;
        serverCredentialsApplied = true;
    }

    for (;;) {
        if (IsAborted()) return false;
        const CStringW headers(GetRequestHeaders());
        if (!WinHttpSendRequest(m_hRequest.load(), headers, static_cast<DWORD>(headers.GetLength()),
                WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(this))) {
            ReportWinHttpError(IDS_CONNECT_ERROR, GetLastError());
            return false;
        }
        if (!WinHttpReceiveResponse(m_hRequest.load(), nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && !clientCertificateApplied &&
                ApplyClientCertificate()) {
                clientCertificateApplied = true;
                continue;
            }
            ReportWinHttpError(IDS_RESPONSE_ERROR, code);
            return false;
        }
        DWORD status = 0;
        if (!QueryStatusCode(m_hRequest.load(), status)) {
            ReportWinHttpError(IDS_RESPONSE_ERROR, GetLastError());
            return false;
        }

        if (IsAborted()) return false;
        if (status == HTTP_STATUS_OK || status == HTTP_STATUS_PARTIAL_CONTENT) return TransferFile(status);
        if (!engine::ChallengeSideOf(status)) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }

        DrainBody();
        engine::ChallengeSide side = engine::ChallengeSide::Server;
        DWORD scheme = 0;
        if (!ReadChallenge(side, scheme)) {
            ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
        const bool proxy = side == engine::ChallengeSide::Proxy;
        if (scheme == 0) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        const CString& userName = proxy ? m_proxyUserName : m_serverUserName;
        bool& applied = proxy ? proxyCredentialsApplied : serverCredentialsApplied;
        if (!userName.IsEmpty() && !applied) {
            if (!(proxy ? SetProxyCredentials(scheme) : SetServerCredentials(scheme))) return false;
            applied = true;
            continue;
        }
        if (!(proxy ? m_promptProxyDetails : m_promptServerDetails)) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        DWORD error = 0;
        if (PromptForCredentials(error)) continue;
        if (error != 0) ReportWinHttpError(IDS_ABORTING, error);
        return false;
    }
}
