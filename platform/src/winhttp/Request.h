// One request handle: one libcurl easy handle on its own multi handle, driven only while a
// caller waits in one of the blocking calls, so everything runs on that caller's thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AuthSchemes.h"
#include "BodyBuffer.h"
#include "HeaderStore.h"
#include "Notifications.h"
#include "Session.h"
#include "TlsPolicy.h"

namespace platform::http {

enum class HttpVersion { Http10, Http11 };

struct RequestSettings {
    std::string method;  // a token; "GET" when none was given
    std::string target;  // path and query, ready for the request line
    HttpVersion version = HttpVersion::Http11;
    std::string referrer;
    std::vector<std::string> acceptTypes;
    bool secure = false;
    bool refresh = false;  // ask caches along the way not to answer from store
};

class Request : public InternetObject {
public:
    Request(ConnectionSettings connection, RequestSettings settings);
    ~Request() override;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // 0 once the libcurl handles exist, else the reason.
    DWORD Open();

    // The blocking calls; each returns 0 or the code of its failure.
    DWORD Send(const std::vector<std::string>& extraHeaders, DWORD_PTR context);
    DWORD Receive();
    DWORD Read(void* buffer, DWORD size, DWORD& bytesRead);

    DWORD QueryHeaders(DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
    DWORD QueryAuthSchemes(OfferedSchemes& offered, DWORD& target);
    DWORD SetCredentials(DWORD target, DWORD scheme, const std::wstring& userName, const std::wstring& password);
    DWORD SetSecurityFlags(DWORD flags);
    DWORD SecurityFlags();
    DWORD SetClientCertificate(PCCERT_CONTEXT certificate);
    DWORD DisableFeatures(DWORD features);

    // Any thread: a call blocked on this request returns ERROR_WINHTTP_OPERATION_CANCELLED.
    void Cancel();

private:
    // Where the current transfer stands.
    enum class Stage { Idle, Sending, AwaitingResponse, ResponseIn };
    struct Hooks;

    DWORD ApplySettings(const std::vector<std::string>& extraHeaders);
    void StartTransfer();
    DWORD StopTransfer();
    // Runs the transfer until reached() holds or the transfer ends; 0 or the failure.
    template <typename Goal>
    DWORD Drive(Goal reached, bool watchSilence);
    DWORD PerformOnce();
    DWORD TransferFailure() const;
    bool ConnectResponseIsFinal() const;
    void ResumeIfRoom();
    // Runs the transfer into m_direct until it holds a byte or the transfer ends, then
    // adds what libcurl has at once; 0 or the failure.
    DWORD FillDirect();

    // libcurl callbacks, on the caller's thread inside curl_multi_perform.
    bool OnHeaderLine(std::string_view line);
    bool OnHeaderBlockEnd();
    bool OnRedirect();
    bool OnBody(const char* data, std::size_t size);
    void OnResolving();
    void OnSocket(const void* address);
    void OnRequestIssued(const char* serverAddress);
    void RaiseRequestSent();
    void Touch() { m_lastActivity = std::chrono::steady_clock::now(); }

    const ConnectionSettings m_connection;
    const RequestSettings m_settings;
    std::recursive_mutex m_callMutex;  // one call at a time; a callback may call back in
    std::atomic<bool> m_cancelled{false};

    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    bool m_attached = false;  // the easy handle is in the multi handle
    curl_slist* m_headerList = nullptr;
    bool m_followRedirects = true;
    bool m_serverCredentials = false;
    bool m_proxyCredentials = false;
    bool m_freshConnection = false;  // TLS settings changed: no connection made before may serve
    TlsPolicy m_tls;

    // State of the current transfer.
    Stage m_stage = Stage::Idle;
    bool m_transferDone = false;
    CURLcode m_transferResult = CURLE_OK;
    DWORD m_ownFailure = 0;        // a failure this client decided inside a callback
    bool m_blockOpen = false;      // a status line came, its header block has not ended
    bool m_blockPending = false;   // a block ended that is final unless another follows
    bool m_connectResponse = false;  // the latest block answers the proxy's CONNECT
    bool m_requestIssued = false;  // the request of this leg is out, its answer not yet in
    bool m_sendingRaised = false;  // SENDING_REQUEST raised, REQUEST_SENT not yet
    bool m_resolving = false;      // RESOLVING_NAME raised, NAME_RESOLVED not yet
    bool m_socketOpened = false;   // a new connection since the last request went out
    long m_requestBytes = 0;  // request bytes libcurl had sent at SENDING_REQUEST
    DWORD m_blockBytes = 0;
    int m_redirects = 0;
    bool m_paused = false;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_lastPull;  // the latest curl_multi_perform
    HeaderStore m_headers;
    BodyBuffer m_body;
    // The buffer of the Read in progress; empty between reads.
    struct DirectTarget {
        char* data = nullptr;
        std::size_t room = 0;
        std::size_t filled = 0;
    };
    DirectTarget m_direct;
    Notifications m_notifications;
};

}  // namespace platform::http
