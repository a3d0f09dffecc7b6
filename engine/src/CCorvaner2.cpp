// Construction, ownership of the handles and the certificate, Abort, and the hooks
// whose base forms do nothing.
#include <memory>

#include "CCorvaner2Impl.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/EngineStrings.h"

namespace tolvarn2 {

CCorvaner2::CCorvaner2() : m_impl(std::make_unique<Impl>(*this)) { engine::RegisterEngineStrings(); }

CCorvaner2::~CCorvaner2() {
    ReleaseHandles();
    FreeClientCertificate();
}

const CString& CCorvaner2::KeptReplacement() const { return m_impl->m_keptReplacement; }

void CCorvaner2::Abort() {
    m_aborted.exchange(true);
    m_impl->m_abortEvent.Set();
    ReleaseHandles();
}

void CCorvaner2::ReleaseHandles() {
    // Taken out under the lock, closed after it: closing notifies the status hook, and no
    // hook runs under the lock.
    CSingleLock lock(&m_lock, TRUE);
    const HINTERNET handles[] = {
        m_hRequest.exchange(nullptr), m_hConnection.exchange(nullptr), m_hSession.exchange(nullptr)};
    lock.Unlock();
    for (HINTERNET open : handles) {
        if (open != nullptr) WinHttpCloseHandle(open);
    }
}

bool CCorvaner2::Impl::AdoptHandle(std::atomic<HINTERNET>& slot, HINTERNET handle) {
    // Under the lock an Abort has either not begun, so it will close what is stored here,
    // or has set the flag, so the new handle is closed at once and never used.
    CSingleLock lock(&self.m_lock, TRUE);
    const bool aborted = self.m_aborted.load();
    const HINTERNET displaced = aborted ? handle : slot.exchange(handle);
    lock.Unlock();
    if (displaced != nullptr) WinHttpCloseHandle(displaced);
    return !aborted;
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

}  // namespace tolvarn2
