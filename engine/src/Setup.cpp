// Session, connection and request set-up, and the route of status notifications.
#include <atomic>
#include <memory>
#include <vector>

#include "CCorvaner2Impl.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/ConnectionPool.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

using engine::IDS_CONNECT_ERROR;
using engine::IDS_DOWNLOAD_ERROR;

void StatusCallbackThunk(
    HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD informationLength) {
    // Only our own handles carry a context; a notification without one has no object.
    if (context == 0) return;
    // The context is the object's address as RegisterHandle stored it, so the object must outlive
    // the notifications of its handles.
    reinterpret_cast<CCorvaner2*>(context)->OnStatusCallback(handle, status, information, informationLength);
}

// Routes a handle's notifications to this object: the callback names the thunk, the context value
// tells the thunk whose hook to call. It does not close the handle on failure; callers have stored
// it in its slot before, and ReleaseHandles closes it from there.
bool CCorvaner2::Impl::RegisterHandle(HINTERNET handle) {
    if (WinHttpSetStatusCallback(handle, StatusCallbackThunk, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
        ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    // The option's value is the pointer itself, so the call gets the address of a variable that
    // holds it.
    CCorvaner2* object = &self;
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &object, sizeof object)) {
        ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    return true;
}

// Opens a session if none is stored, then sets the pool and registers the handle in either case.
// It must succeed before CreateConnection, which connects through the stored session.
bool CCorvaner2::CreateSession() {
    // Handles are made and configured without the lock, which only guards their storing
    // (AdoptHandle): a new handle notifies the status hook, and no hook runs under the lock.
    if (m_hSession.load() == nullptr) {
        const CStringW agent(m_userAgent.IsEmpty() ? CString(AfxGetAppName()) : m_userAgent);
        HINTERNET session = nullptr;
        switch (m_connectionType) {
            case ConnectionType::Preconfigured:
                session = WinHttpOpen(
                    agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
                break;
            case ConnectionType::Direct:
                session =
                    WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
                break;
            case ConnectionType::NamedProxy:
                session = WinHttpOpen(
                    agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, CStringW(m_proxyServer), WINHTTP_NO_PROXY_BYPASS, 0);
                break;
        }
        if (session == nullptr) {
            m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
        // False means an abort came first: the handle is already closed, and there is nothing to
        // report.
        if (!m_impl->AdoptHandle(m_hSession, session)) return false;
    }
    if (m_connectionPool && !platform::UseConnectionPool(m_hSession.load(), m_connectionPool)) {
        m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    return m_impl->RegisterHandle(m_hSession.load());
}

bool CCorvaner2::CreateConnection() {
    HINTERNET connection = WinHttpConnect(m_hSession.load(), CStringW(m_server), m_port, 0);
    if (connection == nullptr) {
        m_impl->ReportWinHttpError(IDS_CONNECT_ERROR, GetLastError());
        return false;
    }
    // Storing comes first, so that an Abort can close the handle from then on. If the abort was
    // earlier, AdoptHandle has closed the connection and the && keeps it from being registered.
    return m_impl->AdoptHandle(m_hConnection, connection) && m_impl->RegisterHandle(connection);
}

namespace {

// Splits at commas and semicolons and trims each part: "text/html, image/png" gives "text/html"
// and "image/png". An empty token ends the loop, so an empty text gives an empty list.
std::vector<CStringW> SplitAcceptTypes(const CString& acceptTypes) {
    std::vector<CStringW> types;
    int position = 0;
    for (CString token = acceptTypes.Tokenize(",;", position); !token.IsEmpty();
         token = acceptTypes.Tokenize(",;", position)) {
        types.emplace_back(token.Trim());
    }
    return types;
}

// Joins the chosen exceptions into one bit mask; 0 means that no certificate check is relaxed, and
// CreateRequest then leaves the option alone.
DWORD SecurityFlagsToIgnore(bool unknownCA, bool wrongUsage, bool cnInvalid, bool dateInvalid) {
    DWORD flags = 0;
    if (unknownCA) flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (wrongUsage) flags |= SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (cnInvalid) flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (dateInvalid) flags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    return flags;
}

}  // namespace

// Opens the request and sets its options, all before SendAndReceive sends it. An option that
// cannot be set fails the download rather than letting it run with other settings than asked for.
bool CCorvaner2::CreateRequest() {
    const std::vector<CStringW> types = SplitAcceptTypes(m_acceptTypes);
    std::vector<LPCWSTR> typePointers;
    typePointers.reserve(types.size() + 1);
    // The pointers lead into the strings of types, which must stay unchanged until the request is
    // open. The null marks the end of the list, so two types make three entries and no types make
    // one.
    for (const CStringW& type : types) typePointers.push_back(type);
    typePointers.push_back(nullptr);

    const CStringW verb(m_verb);
    const CStringW version(m_httpVersion);
    const CStringW referrer(m_referrer);
    HINTERNET request = WinHttpOpenRequest(
        m_hConnection.load(), verb, CStringW(m_object), version, referrer, typePointers.data(), GetOpenRequestFlags());
    if (request == nullptr) {
        m_impl->ReportWinHttpError(IDS_CONNECT_ERROR, GetLastError());
        return false;
    }
    // From here on the slot owns the request, so the failures below return without closing it. If
    // an Abort closes it meanwhile, the next option call fails and the report is held back.
    if (!m_impl->AdoptHandle(m_hRequest, request)) return false;
    if (m_noRedirect) {
        // A redirect answer then comes back as it is, and SendAndReceive reports a 302 as an HTTP
        // status error.
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) {
            m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
    }
    // The same size that DrainBody uses for its reads.
    DWORD readSize = m_readBufferSize;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_READ_BUFFER_SIZE, &readSize, sizeof readSize)) {
        m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    if (m_offerHttp2) {
        DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
        if (!WinHttpSetOption(request, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols)) {
            m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
    }
    const DWORD ignore =
        SecurityFlagsToIgnore(m_ignoreUnknownCA, m_ignoreWrongUsage, m_ignoreCertCNInvalid, m_ignoreCertDateInvalid);
    if (ignore != 0) {
        DWORD flags = 0;
        DWORD length = sizeof flags;
        // The present flags are read first and added to, so that bits already set on the request
        // are kept.
        if (!WinHttpQueryOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, &length)) {
            m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
        flags |= ignore;
        if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
            m_impl->ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
            return false;
        }
    }
    return m_impl->RegisterHandle(request);
}

// The refresh flag is set for both schemes, so that a proxy on the way fetches the file anew
// instead of answering from its cache; HTTPS adds the secure flag.
DWORD CCorvaner2::GetOpenRequestFlags() {
    return m_serviceType == AFX_INET_SERVICE_HTTPS ? WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH : WINHTTP_FLAG_REFRESH;
}

// Both ends of a range are inclusive: offset 100 with end 199 asks for "bytes=100-199", which is
// 100 bytes. Offset 100 alone asks for "bytes=100-", the rest of the file. With neither, the text
// stays empty and the whole file is requested.
CString CCorvaner2::GetRequestHeaders() {
    CString headers;
    // A set end sends the range even at offset 0, since "bytes=0-199" still asks for less than the
    // whole file.
    if (m_rangeEnd) {
        headers.Format("Range: bytes=%I64u-%I64u\r\n", m_resumeOffset, *m_rangeEnd);
    } else if (m_resumeOffset != 0) {
        headers.Format("Range: bytes=%I64u-\r\n", m_resumeOffset);
    }
    return headers;
}

}  // namespace tolvarn2
