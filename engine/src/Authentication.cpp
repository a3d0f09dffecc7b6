// Credentials, the choice of scheme, and the client certificate.
#include "EngineStrings.h"
#include "engine/CCorvaner2.h"

using engine::IDS_DOWNLOAD_ERROR;

namespace {

// The bytes given are the bytes sent: a password that is not UTF-8 must not lose any.
bool SetCredentials(HINTERNET request, DWORD target, DWORD scheme, const CString& userName,
                    const CString& password) {
    return WinHttpSetCredentials(request, target, scheme, platform::WideFromBytes(userName.str()).c_str(),
                                 platform::WideFromBytes(password.str()).c_str(), nullptr) != FALSE;
}

}  // namespace

bool CCorvaner2::SetServerCredentials(DWORD scheme) {
    if (m_serverUserName.IsEmpty()) return true;
    if (!SetCredentials(m_hRequest.load(), WINHTTP_AUTH_TARGET_SERVER, scheme, m_serverUserName,
                        m_serverPassword)) {
        OnWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    return true;
}

bool CCorvaner2::SetProxyCredentials(DWORD scheme) {
    if (m_proxyUserName.IsEmpty()) return true;
    if (!SetCredentials(m_hRequest.load(), WINHTTP_AUTH_TARGET_PROXY, scheme, m_proxyUserName,
                        m_proxyPassword)) {
        OnWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    return true;
}

DWORD CCorvaner2::ChooseAuthScheme(DWORD supportedSchemes) {
    for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_PASSPORT,
                         WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
        if ((supportedSchemes & scheme) != 0) return scheme;
    }
    return 0;
}

DWORD CCorvaner2::ChooseProxyAuthScheme(DWORD supportedSchemes) { return ChooseAuthScheme(supportedSchemes); }

bool CCorvaner2::ApplyClientCertificate() {
    if (m_clientCert == nullptr) return false;
    return WinHttpSetOption(m_hRequest.load(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                            const_cast<CERT_CONTEXT*>(m_clientCert), sizeof(CERT_CONTEXT)) != FALSE;
}
