// Credentials, the choice of scheme, and the client certificate.
#include "CCorvaner2Impl.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/engine/HeaderQueries.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"
#include "tolvarn2/platform/winhttp.h"

#include <atomic>
#include <initializer_list>
#include <optional>

namespace tolvarn2 {

using engine::ChallengeSide;
using engine::IDS_DOWNLOAD_ERROR;

namespace {

// Without a user name there is nothing to set, and that is no failure.
bool SetIfNamed(HINTERNET request, ChallengeSide side, DWORD scheme, const CString& userName, const CString& password) {
    // Only the user name decides: an empty password is still set, and a password without a user
    // name is ignored.
    return userName.IsEmpty() || engine::SetChallengeCredentials(request, side, scheme, userName, password);
}

}  // namespace

bool CCorvaner2::SetServerCredentials(DWORD scheme) {
    if (SetIfNamed(m_hRequest.load(), ChallengeSide::Server, scheme, m_serverUserName, m_serverPassword)) return true;
    // The error code is read straight after the failed call, before anything else can replace it.
    m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
    return false;
}

bool CCorvaner2::SetProxyCredentials(DWORD scheme) {
    if (SetIfNamed(m_hRequest.load(), ChallengeSide::Proxy, scheme, m_proxyUserName, m_proxyPassword)) return true;
    m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
    return false;
}

DWORD CCorvaner2::ChooseAuthScheme(DWORD supportedSchemes) {
    // The list order is the preference, not the order of the server's offer: Digest and Basic
    // together give Digest, and Basic is taken only when nothing else in the list is offered.
    for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_PASSPORT,
             WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
        if ((supportedSchemes & scheme) != 0) return scheme;
    }
    return 0;
}

// The call is virtual, so a host that overrides only ChooseAuthScheme changes the choice for
// proxies too.
DWORD CCorvaner2::ChooseProxyAuthScheme(DWORD supportedSchemes) { return ChooseAuthScheme(supportedSchemes); }

bool CCorvaner2::ApplyClientCertificate() {
    // No request option is touched without a certificate, and false means there is nothing new to
    // send again with.
    if (m_clientCert == nullptr) return false;
    return WinHttpSetOption(m_hRequest.load(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
               const_cast<CERT_CONTEXT*>(m_clientCert), sizeof(CERT_CONTEXT)) != FALSE;
}

bool CCorvaner2::ReadChallenge(ChallengeSide& side, DWORD& scheme) {
    // Cleared first so that every false return leaves 0 here; side is written only once the
    // offered schemes have been read.
    scheme = 0;
    DWORD status = 0;
    if (!QueryStatusCode(m_hRequest.load(), status)) return false;
    const std::optional<ChallengeSide> asking = engine::ChallengeSideOf(status);
    if (!asking) {
        // A leftover code from an earlier call would make an answer that asks for nothing look
        // like one that couldn't be read.
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    DWORD supported = 0;
    if (!engine::QueryChallengeSchemes(m_hRequest.load(), supported)) return false;
    side = *asking;
    // The virtual choosers apply a host's overrides. True may still come with scheme 0, when none
    // of the offered schemes is accepted.
    scheme = side == ChallengeSide::Proxy ? ChooseProxyAuthScheme(supported) : ChooseAuthScheme(supported);
    return true;
}

}  // namespace tolvarn2
