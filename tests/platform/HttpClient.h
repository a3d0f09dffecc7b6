// Small helpers for driving the HTTP client in tests: handles that close themselves, one
// call for session, connection and request of a URL, and readers for status, headers and body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/ConnectionPool.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace httptest {

struct HandleCloser {
    void operator()(void* handle) const {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// 0 when the call succeeded, else the code it left in the thread's last error.
inline DWORD Outcome(BOOL ok) { return ok ? 0 : GetLastError(); }

inline std::wstring Wide(const std::string& text) { return platform::WideFromUtf8(text); }

struct RequestOptions {
    DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy;
    std::wstring verb;
    std::wstring version;
    DWORD flags = 0;  // WINHTTP_FLAG_SECURE is added for https URLs
    std::vector<std::wstring> acceptTypes;
    std::shared_ptr<platform::ConnectionPool> pool;  // none: connections of the request's own
    bool http2 = false;                              // offered in the TLS handshake
};

struct Exchange {
    Handle session;
    Handle connection;
    Handle request;
    HINTERNET Request() const { return request.get(); }
};

// Session, connection and request for an absolute http or https URL; a handle that could
// not be opened stays null.
inline Exchange Open(const std::string& url, const RequestOptions& options = {}) {
    const bool secure = url.starts_with("https://");
    const std::string rest = url.substr(secure ? 8 : 7);
    const std::string authority = rest.substr(0, rest.find('/'));
    const std::string object = rest.substr(authority.size());
    const std::string host = authority.substr(0, authority.rfind(':'));
    const auto port = static_cast<INTERNET_PORT>(std::stoi(authority.substr(authority.rfind(':') + 1)));

    Exchange exchange;
    exchange.session.reset(WinHttpOpen(L"tolvarn-test", options.accessType,
        options.proxy.empty() ? WINHTTP_NO_PROXY_NAME : options.proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (options.pool) platform::UseConnectionPool(exchange.session.get(), options.pool);
    exchange.connection.reset(WinHttpConnect(exchange.session.get(), Wide(host).c_str(), port, 0));
    std::vector<LPCWSTR> types;
    for (const std::wstring& type : options.acceptTypes) types.push_back(type.c_str());
    types.push_back(nullptr);
    exchange.request.reset(WinHttpOpenRequest(exchange.connection.get(), options.verb.c_str(), Wide(object).c_str(),
        options.version.c_str(), WINHTTP_NO_REFERER, types.data(), options.flags | (secure ? WINHTTP_FLAG_SECURE : 0)));
    if (options.http2) {
        DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
        WinHttpSetOption(exchange.request.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    }
    return exchange;
}

inline DWORD Send(HINTERNET request, const std::wstring& headers = {}) {
    return Outcome(WinHttpSendRequest(
        request, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0));
}

inline DWORD Receive(HINTERNET request) { return Outcome(WinHttpReceiveResponse(request, nullptr)); }

// Send, then receive: 0 or the first failure.
inline DWORD Fetch(HINTERNET request, const std::wstring& headers = {}) {
    if (const DWORD failure = Send(request, headers)) return failure;
    return Receive(request);
}

inline DWORD StatusOf(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    return status;
}

// A header as text, or nothing when the query fails.
inline std::optional<std::string> HeaderText(HINTERNET request, DWORD level, LPCWSTR name = nullptr) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, level, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, level, name, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return platform::Utf8FromWide(text);
}

struct Body {
    DWORD error = 0;  // of the read that failed, 0 when the body came to its end
    std::string bytes;
};

// Reads until the end of the body or a failed read, chunk bytes at a time; reads are
// bounded so a fault cannot make a test spin.
inline Body ReadBody(HINTERNET request, DWORD chunk = 64 * 1024, std::uint64_t limit = std::uint64_t{1} << 30) {
    Body body;
    std::vector<char> buffer(chunk);
    while (body.bytes.size() <= limit) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), chunk, &got)) {
            body.error = GetLastError();
            return body;
        }
        if (got == 0) return body;
        body.bytes.append(buffer.data(), got);
    }
    return body;
}

}  // namespace httptest
