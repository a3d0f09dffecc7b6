// Construction, ownership of the handles and the certificate, Abort, and the hooks
// whose base forms do nothing.
#include "engine/CCorvaner2.h"

#include "EngineStrings.h"

CCorvaner2::CCorvaner2() { engine::RegisterEngineStrings(); }

CCorvaner2::~CCorvaner2() {
    ReleaseHandles();
    FreeClientCertificate();
}

void CCorvaner2::Abort() {
    m_aborted.exchange(true);
    m_abortEvent.Set();
    ReleaseHandles();
}

void CCorvaner2::ReleaseHandles() {
    CSingleLock lock(&m_lock, TRUE);
    for (std::atomic<HINTERNET>* handle : {&m_hRequest, &m_hConnection, &m_hSession}) {
        if (HINTERNET open = handle->exchange(nullptr)) WinHttpCloseHandle(open);
    }
}

bool CCorvaner2::SetClientCertificate(PCCERT_CONTEXT context) {
    FreeClientCertificate();
    if (context == nullptr) return true;
    m_clientCert = CertDuplicateCertificateContext(context);
    return m_clientCert != nullptr;
}

void CCorvaner2::FreeClientCertificate() {
    if (m_clientCert != nullptr) {
        CertFreeCertificateContext(m_clientCert);
        m_clientCert = nullptr;
    }
}

void CCorvaner2::AttachSession(HINTERNET session) {
    if (HINTERNET previous = m_hSession.exchange(session)) WinHttpCloseHandle(previous);
}

HINTERNET CCorvaner2::DetachSession() { return m_hSession.exchange(nullptr); }

void CCorvaner2::OnStatusCallback(HINTERNET, DWORD, LPVOID, DWORD) {}

bool CCorvaner2::PromptForCredentials(DWORD&) { return false; }

bool CCorvaner2::IsAborted() { return m_aborted.load(); }

void CCorvaner2::OnGotContentLength(ULONGLONG) {}

void CCorvaner2::OnProgress(ULONGLONG, bool, ULONGLONG) {}

bool CCorvaner2::CheckCompletedFile(const CString&) { return true; }
