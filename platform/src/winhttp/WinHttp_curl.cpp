// The C-style entry points: arguments are checked here, the work is done by the objects
// behind the handles. Every failure sets the thread's last error.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Handles.h"
#include "Request.h"
#include "RequestText.h"
#include "Session.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/ConnectionPool.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

using namespace platform::http;

namespace {

// Lets a function that returns a handle fail in one statement: the code becomes the thread's last
// error and the caller gets null.
HINTERNET NoHandle(DWORD code) {
    SetLastError(code);
    return nullptr;
}

// Turns the 0-or-error-code result of the objects' methods into the BOOL these functions return.
// Success leaves the last error as it was, so a caller may read it only after FALSE.
BOOL Outcome(DWORD failure) {
    if (failure == 0) return TRUE;
    SetLastError(failure);
    return FALSE;
}

// A transfer's failure, with what its code alone does not say.
BOOL Outcome(DWORD failure, Request& request) {
    if (failure == 0) return TRUE;
    SetLastError(failure);
    // The request is asked for the detail belonging to this very code. Send, Receive and Read
    // report through this overload; calls that only set or query something use the plain one.
    platform::SetLastErrorDetail(request.FailureDetail(failure));
    return FALSE;
}

// Hands out a handle for a new object, which starts with its parent's callback and
// context, and announces it.
HINTERNET Register(const std::shared_ptr<InternetObject>& object, const InternetObject* parent) {
    // Inheriting comes before Add, so by the time the handle can be looked up the object already
    // has its callback and context, and the notification below can reach the parent's callback.
    if (parent != nullptr) object->InheritFrom(*parent);
    HINTERNET handle = HandleRegistry::Instance().Add(object);
    // Without a handle there is nothing to announce. The null is passed on to the caller, and the
    // object is freed once the last shared_ptr to it goes.
    if (handle != nullptr) object->Notify(WINHTTP_CALLBACK_STATUS_HANDLE_CREATED, handle);
    return handle;
}

// A length of -1 is the WinHTTP way of saying that the text ends at its terminating null, so the
// same WideArgument serves here and for the counted headers of WinHttpSendRequest.
std::wstring Text(LPCWSTR text) { return WideArgument(text, static_cast<DWORD>(-1)); }

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text); }

// The DWORD value of an option, or false with the failure set.
bool DwordOption(LPVOID buffer, DWORD length, DWORD& value) {
    // The length must match exactly; a larger buffer is refused as well. On failure value is left
    // untouched.
    if (buffer == nullptr || length != sizeof value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
    std::memcpy(&value, buffer, sizeof value);
    return true;
}

// Follows the two-call pattern: a null or short buffer fails but reports the size needed. With a
// 4-byte value and *length 2, *length becomes 4 and the result is FALSE; a second call with 4
// bytes copies the value. length itself must not be null, which the caller has to check.
BOOL CopyOption(const void* value, DWORD size, LPVOID buffer, LPDWORD length) {
    if (buffer == nullptr || *length < size) {
        *length = size;
        return Outcome(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value, size);
    *length = size;
    return TRUE;
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags) {
    // Every call here is synchronous; there is no asynchronous mode.
    if (flags != 0) return NoHandle(ERROR_NOT_SUPPORTED);
    const std::wstring agentText = Text(agent);
    const std::wstring proxyText = Text(proxyName);
    const std::wstring bypassText = Text(proxyBypass);
    // All three texts are checked whatever the access type, so a malformed proxy name fails the
    // call even when no proxy is to be used.
    if (!IsFieldValue(agentText) || !IsFieldValue(proxyText) || !IsFieldValue(bypassText)) {
        return NoHandle(ERROR_INVALID_PARAMETER);
    }

    SessionSettings settings;
    settings.agent = Utf8(agentText);
    switch (accessType) {
        case WINHTTP_ACCESS_TYPE_DEFAULT_PROXY:
            settings.proxy = ProxyChoice::Environment;
            break;
        case WINHTTP_ACCESS_TYPE_NO_PROXY:
            settings.proxy = ProxyChoice::None;
            break;
        case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
            // A named proxy needs a name. Only this case reads the proxy and bypass texts; the
            // other two ignore them.
            if (proxyText.empty()) return NoHandle(ERROR_INVALID_PARAMETER);
            settings.proxy = ProxyChoice::Named;
            settings.proxyName = Utf8(proxyText);
            settings.proxyBypass = BypassList(Utf8(bypassText));
            break;
        default:
            return NoHandle(ERROR_INVALID_PARAMETER);
    }
    // A session is the root of the handle tree, so it has no parent to inherit a callback or
    // context from.
    return Register(std::make_shared<Session>(std::move(settings)), nullptr);
}

HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD) {
    // The shared_ptr keeps the session alive until this function returns, even if another thread
    // closes its handle meanwhile. The other entry points hold their objects the same way.
    const std::shared_ptr<Session> owner = FindHandle<Session>(session);
    if (!owner) return nullptr;
    const std::wstring host = Text(server);
    if (!IsHostText(host)) return NoHandle(ERROR_WINHTTP_INVALID_URL);
    ConnectionSettings settings{owner->Settings(), Utf8(host), port};
    return Register(std::make_shared<Connection>(std::move(settings)), owner.get());
}

HINTERNET WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
    LPCWSTR* acceptTypes, DWORD flags) {
    const std::shared_ptr<Connection> owner = FindHandle<Connection>(connection);
    if (!owner) return nullptr;

    RequestSettings settings;
    const std::wstring verbText = Text(verb);
    // An empty verb skips the token check because it stands for GET on the next line.
    if (!verbText.empty() && !IsToken(verbText)) return NoHandle(ERROR_INVALID_PARAMETER);
    settings.method = verbText.empty() ? "GET" : Utf8(verbText);

    const std::wstring versionText = Text(version);
    // The comparison is exact and case-sensitive: "http/1.1" is refused, while an empty version
    // means HTTP/1.1.
    if (versionText == L"HTTP/1.0") {
        settings.version = HttpVersion::Http10;
    } else if (versionText.empty() || versionText == L"HTTP/1.1") {
        settings.version = HttpVersion::Http11;
    } else {
        return NoHandle(ERROR_INVALID_PARAMETER);
    }

    const std::wstring referrerText = Text(referrer);
    if (!IsFieldValue(referrerText)) return NoHandle(ERROR_INVALID_PARAMETER);
    settings.referrer = Utf8(referrerText);

    for (LPCWSTR* type = acceptTypes; type != nullptr && *type != nullptr; ++type) {
        const std::wstring typeText = Text(*type);
        if (!IsFieldValue(typeText)) return NoHandle(ERROR_INVALID_PARAMETER);
        if (!typeText.empty()) settings.acceptTypes.push_back(Utf8(typeText));
    }

    settings.target = RequestTarget(Utf8(Text(object)));
    settings.secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    settings.refresh = (flags & WINHTTP_FLAG_REFRESH) != 0;

    auto request = std::make_shared<Request>(owner->Settings(), std::move(settings));
    // Open runs before Register, so a request that cannot be opened never gets a handle or a
    // creation notification; the shared_ptr simply frees it.
    if (DWORD failure = request->Open()) return NoHandle(failure);
    return Register(request, owner.get());
}

WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(
    HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD notificationFlags, DWORD_PTR) {
    const std::shared_ptr<InternetObject> object = FindHandle<InternetObject>(handle);
    // A distinct value is needed for failure, since null can also mean that no callback was set
    // before.
    if (!object) return WINHTTP_INVALID_STATUS_CALLBACK;
    return object->SetCallback(callback, notificationFlags);
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
    const std::shared_ptr<InternetObject> object = FindHandle<InternetObject>(handle);
    if (!object) return FALSE;
    // The context belongs to every kind of handle, so it is handled before the object is narrowed
    // to a request. It is pointer-sized, which is why DwordOption does not fit.
    if (option == WINHTTP_OPTION_CONTEXT_VALUE) {
        DWORD_PTR context = 0;
        if (buffer == nullptr || bufferLength != sizeof context) return Outcome(ERROR_INVALID_PARAMETER);
        std::memcpy(&context, buffer, sizeof context);
        object->SetContext(context);
        return TRUE;
    }
    // This list and the switch below must stay in step: an option added here without its own case
    // would fall into default and have its buffer taken for a certificate. Checking the option
    // first also means an unknown one gives ERROR_WINHTTP_INVALID_OPTION on any handle, while a
    // known one on a session gives ERROR_WINHTTP_INCORRECT_HANDLE_TYPE.
    if (option != WINHTTP_OPTION_SECURITY_FLAGS && option != WINHTTP_OPTION_CLIENT_CERT_CONTEXT &&
        option != WINHTTP_OPTION_DISABLE_FEATURE && option != WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL &&
        option != WINHTTP_OPTION_READ_BUFFER_SIZE) {
        return Outcome(ERROR_WINHTTP_INVALID_OPTION);
    }

    auto* request = AsKind<Request>(object.get());
    if (request == nullptr) return Outcome(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    DWORD value = 0;
    switch (option) {
        case WINHTTP_OPTION_SECURITY_FLAGS:
            // The plain FALSE is enough here because DwordOption has already set the last error.
            return DwordOption(buffer, bufferLength, value) ? Outcome(request->SetSecurityFlags(value)) : FALSE;
        case WINHTTP_OPTION_DISABLE_FEATURE:
            return DwordOption(buffer, bufferLength, value) ? Outcome(request->DisableFeatures(value)) : FALSE;
        case WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL:
            return DwordOption(buffer, bufferLength, value) ? Outcome(request->EnableProtocols(value)) : FALSE;
        case WINHTTP_OPTION_READ_BUFFER_SIZE:
            return DwordOption(buffer, bufferLength, value) ? Outcome(request->SetReadSize(value)) : FALSE;
        // Only WINHTTP_OPTION_CLIENT_CERT_CONTEXT gets this far. The buffer is the CERT_CONTEXT
        // itself, not a pointer to one, so the length must be the size of the structure.
        default:
            if (bufferLength != sizeof(CERT_CONTEXT)) return Outcome(ERROR_INVALID_PARAMETER);
            return Outcome(request->SetClientCertificate(static_cast<PCCERT_CONTEXT>(buffer)));
    }
}

BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength) {
    const std::shared_ptr<InternetObject> object = FindHandle<InternetObject>(handle);
    if (!object) return FALSE;
    // CopyOption dereferences the length without a check of its own, so null has to be stopped
    // here.
    if (bufferLength == nullptr) return Outcome(ERROR_INVALID_PARAMETER);
    if (option == WINHTTP_OPTION_CONTEXT_VALUE) {
        const DWORD_PTR context = object->Context();
        return CopyOption(&context, sizeof context, buffer, bufferLength);
    }
    // Fewer options can be read than set: besides the context, only the security flags.
    if (option != WINHTTP_OPTION_SECURITY_FLAGS) return Outcome(ERROR_WINHTTP_INVALID_OPTION);
    auto* request = AsKind<Request>(object.get());
    if (request == nullptr) return Outcome(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    const DWORD flags = request->SecurityFlags();
    return CopyOption(&flags, sizeof flags, buffer, bufferLength);
}

BOOL WinHttpSetCredentials(HINTERNET request, DWORD target, DWORD scheme, LPCWSTR userName, LPCWSTR password, LPVOID) {
    const std::shared_ptr<Request> owner = FindHandle<Request>(request);
    if (!owner) return FALSE;
    return Outcome(owner->SetCredentials(target, scheme, Text(userName), Text(password)));
}

BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID, DWORD optionalLength,
    DWORD totalLength, DWORD_PTR context) {
    const std::shared_ptr<Request> owner = FindHandle<Request>(request);
    if (!owner) return FALSE;
    // Requests here carry no body.
    if (optionalLength != 0 || totalLength != 0) return Outcome(ERROR_NOT_SUPPORTED);
    // No value means the header text was malformed; an empty list is valid and adds no lines.
    const std::optional<std::vector<std::string>> lines = ExtraHeaderLines(WideArgument(headers, headersLength));
    if (!lines) return Outcome(ERROR_INVALID_PARAMETER);
    return Outcome(owner->Send(*lines, context), *owner);
}

BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID) {
    const std::shared_ptr<Request> owner = FindHandle<Request>(request);
    if (!owner) return FALSE;
    return Outcome(owner->Receive(), *owner);
}

BOOL WinHttpQueryHeaders(
    HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength, LPDWORD index) {
    const std::shared_ptr<Request> owner = FindHandle<Request>(request);
    if (!owner) return FALSE;
    return Outcome(owner->QueryHeaders(infoLevel, name, buffer, bufferLength, index));
}

BOOL WinHttpQueryAuthSchemes(HINTERNET request, LPDWORD supportedSchemes, LPDWORD firstScheme, LPDWORD authTarget) {
    const std::shared_ptr<Request> owner = FindHandle<Request>(request);
    if (!owner) return FALSE;
    if (supportedSchemes == nullptr || firstScheme == nullptr || authTarget == nullptr) {
        return Outcome(ERROR_INVALID_PARAMETER);
    }
    // Results are collected in locals, so the caller's three variables change only when the query
    // succeeds.
    OfferedSchemes offered;
    DWORD target = 0;
    if (!Outcome(owner->QueryAuthSchemes(offered, target))) return FALSE;
    *supportedSchemes = offered.supported;
    *firstScheme = offered.first;
    *authTarget = target;
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    const std::shared_ptr<Request> owner = FindHandle<Request>(request);
    if (!owner) return FALSE;
    // Read takes the count by reference, so a null pointer must be refused before it is
    // dereferenced.
    if (bytesRead == nullptr) return Outcome(ERROR_INVALID_PARAMETER);
    return Outcome(owner->Read(buffer, bytesToRead, *bytesRead), *owner);
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
    // Removing comes first: new calls no longer find the handle, and a second close fails with
    // ERROR_INVALID_HANDLE. The returned shared_ptr keeps the object alive for the cancel and the
    // notification below.
    const std::shared_ptr<InternetObject> object = HandleRegistry::Instance().Remove(handle);
    if (!object) return Outcome(ERROR_INVALID_HANDLE);
    // A call blocked on the request returns now; the object goes when that call lets go.
    if (auto* request = AsKind<Request>(object.get())) request->Cancel();
    // The handle is already out of the registry here, so a callback can use its value to recognise
    // the object but not to call back into it.
    object->Notify(WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, handle);
    return TRUE;
}

// The session handle must already be open. The caller's share of the pool is moved into the
// session, so a caller that still needs the pool passes a copy of its pointer.
BOOL platform::UseConnectionPool(HINTERNET session, std::shared_ptr<ConnectionPool> pool) {
    const std::shared_ptr<Session> owner = FindHandle<Session>(session);
    if (!owner) return FALSE;
    owner->SetPool(std::move(pool));
    return TRUE;
}

}  // namespace tolvarn2
