// One request handle: one libcurl easy handle on a multi handle of its own, or on a pooled
// one that requests with the same identity share. It is driven only while a caller waits in
// one of the blocking calls; a pooled handle's callbacks may run on another such caller's
// thread, under the lane's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AuthSchemes.h"
#include "CurlApi.h"
#include "HeaderStore.h"
#include "HeldChunk.h"
#include "MultiLane.h"
#include "Notifications.h"
#include "RequestSequence.h"
#include "Session.h"
#include "TlsPolicy.h"
#include "TrustStore.h"

namespace tolvarn2 {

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
    static constexpr HandleKind kKind = HandleKind::Request;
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
    // What the code of a failure of theirs does not say: the trust file that could not be
    // read, the redirect limit reached; empty when there is nothing more.
    std::string FailureDetail(DWORD failure);

    DWORD QueryHeaders(DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
    DWORD QueryAuthSchemes(OfferedSchemes& offered, DWORD& target);
    DWORD SetCredentials(DWORD target, DWORD scheme, const std::wstring& userName, const std::wstring& password);
    DWORD SetSecurityFlags(DWORD flags);
    DWORD SetReadSize(DWORD size);
    DWORD SecurityFlags();
    DWORD SetClientCertificate(PCCERT_CONTEXT certificate);
    DWORD DisableFeatures(DWORD features);
    DWORD EnableProtocols(DWORD protocols);

    // Any thread: a call blocked on this request returns ERROR_WINHTTP_OPERATION_CANCELLED.
    void Cancel();

private:
    void Advance(Event event) {
        const Position to = Next(m_position, event);
        TraceMove(this, m_position, event, to);
        m_position = to;
        const bool answered = to.stage == Stage::ResponseIn;
        if (m_answered.load(std::memory_order_relaxed) != answered)
            m_answered.store(answered, std::memory_order_release);
    }
    Stage CurrentStage() const { return m_position.stage; }

    // The current transfer as a whole; each send starts it afresh.
    struct Transfer {
        bool done = false;
        CURLcode result = CURLE_OK;
        DWORD ownFailure = 0;  // a failure this client decided inside a callback
        bool paused = false;
        int redirects = 0;
        bool tooManyRedirects = false;
        bool trustPrepared = false;
    };
    // The header blocks of the current leg (a proxy's CONNECT, the request and its answer);
    // where the leg stands is m_position.leg.
    struct Leg {
        long requestBytes = 0;         // request bytes libcurl had sent at SENDING_REQUEST
        bool blockOpen = false;        // a status line came, its header block has not ended
        bool connectResponse = false;  // the latest block answers the proxy's CONNECT
        DWORD blockBytes = 0;
    };
    struct Hooks;

    using Lock = MultiLane::Lock;

    // A pooled request moves to the lane of its identity as it stands at this send.
    DWORD ChooseLane();
    // What two requests must share for a connection of one to serve the other.
    std::string Identity() const;
    // The proxy the environment names for this request, without the credentials its URL
    // may hold; empty when it names none.
    std::string EnvironmentProxyWithoutCredentials() const;
    DWORD ApplySettings(const std::vector<std::string>& extraHeaders);
    void StartTransfer();
    DWORD StopTransfer(Lock& lock);
    // Runs the transfer until reached() holds or the transfer ends; 0 or the failure.
    template <typename Goal>
    DWORD Drive(Lock& lock, Goal reached, bool watchSilence);
    template <typename Goal>
    DWORD DriveUntil(Lock& lock, Goal reached, bool watchSilence);
    // One curl_multi_perform, its callbacks dated by now.
    DWORD PerformOnce(Lock& lock, std::chrono::steady_clock::time_point now);
    // Once a transfer, while its new connection is being made: parses the trusted
    // authorities, so that the TLS handshake finds them ready.
    void PrepareTrustWhileConnecting();
    // Hands on what callbacks raised, with the lane's lock let go.
    void DeliverNotifications(Lock& lock);
    DWORD TransferFailure() const;
    // Stops libcurl from reading on while the reader's buffer is full or a chunk is held.
    void Pause();
    // Lets a paused transfer go on; libcurl hands the chunk it kept to the reader at once.
    void Resume(Lock& lock);
    // Runs the transfer into m_direct until it holds a byte or the transfer ends, then
    // adds what libcurl has at once; 0 or the failure.
    DWORD FillDirect(Lock& lock);
    // With TOLVARN_TRACE set, where the bytes of the latest transfer's body went.
    void TraceBody();

    // libcurl callbacks, on the caller's thread inside curl_multi_perform.
    bool OnHeaderLine(std::string_view line);
    bool OnHeaderBlockEnd();
    bool OnRedirect();
    bool OnBody(const char* data, std::size_t size);
    void OnResolving();
    void OnSocket(const void* address);
    void OnRequestIssued(const char* serverAddress);
    void RaiseRequestSent();
    void Touch() {
        m_lastActivity = m_lane->PerformingAt();
        m_lane->Touched(m_wake);
    }

    const ConnectionSettings m_connection;
    const RequestSettings m_settings;
    std::recursive_mutex m_callMutex;  // one call at a time; a callback may call back in
    std::atomic<bool> m_cancelled{false};

    std::shared_ptr<MultiLane> m_lane;  // set by Open; a pooled request's changes at a send
    std::mutex m_laneMutex;             // guards m_lane against Cancel on another thread
    std::condition_variable m_wake;     // for this request's caller while another drives the lane
    CURL* m_easy = nullptr;
    bool m_attached = false;  // the easy handle is in the multi handle
    curl_slist* m_headerList = nullptr;
    std::string m_trustFile;  // SSL_CERT_FILE as the latest send read it
    TrustSources m_trust;     // what the latest send's connections trust
    bool m_followRedirects = true;
    bool m_http2 = false;
    bool m_serverCredentials = false;
    bool m_proxyCredentials = false;
    // Digests of the credentials set, so that connections never serve another user.
    std::string m_serverIdentity;
    std::string m_proxyIdentity;
    bool m_freshConnection = false;  // TLS settings changed: no connection made before may serve
    TlsPolicy m_tls;

    Position m_position;
    // Whether the stage is ResponseIn, for the caller's thread without the lane's lock: only
    // that thread's own calls leave the stage, and callbacks leave the headers of an answer
    // that is in alone.
    std::atomic<bool> m_answered{false};
    Transfer m_transfer;
    Leg m_leg;
    std::chrono::steady_clock::time_point m_lastActivity;
    HeaderStore m_headers;
    HeldChunk m_held;
    bool m_heldBeforeRead = false;  // m_held holds what came before the first read
    bool m_resuming = false;        // inside curl_easy_pause, which must not be called again
    bool m_pauseWanted = false;     // a chunk libcurl handed on while resuming filled the buffer
    // Where the body's bytes went: straight into a reader's buffer, through m_held, or kept
    // by libcurl while paused (each of the last two a copy more).
    struct BodyCounts {
        std::uint64_t straight = 0;
        std::uint64_t held = 0;
        std::uint64_t keptByLibcurl = 0;
        std::uint64_t pauses = 0;
        std::uint64_t endWaits = 0;  // socket waits of the read that found the end
    };
    std::uint64_t m_readWaits = 0;  // socket waits of the read in progress
    BodyCounts m_bodyCounts;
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

}  // namespace tolvarn2
