#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "CurlCall.h"
#include "HeaderQuery.h"
#include "PoolLanes.h"
#include "Request.h"
#include "RequestText.h"
#include "TrustStore.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/ConnectionPool.h"
#include "tolvarn2/platform/Digest.h"
#include "tolvarn2/platform/EnvironmentProxy.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/HttpStatus.h"
#include "tolvarn2/platform/UrlAuthority.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// libcurl's read size unless the reader tells its own: a chunk as large as the default
// reader's buffer. Readers of less than a libcurl piece (16 KiB) get the largest chunks
// too, since those are split anyway, and fewer chunks mean fewer performs.
constexpr long kCurlBufferSize = 256L * 1024;
constexpr DWORD kLibcurlPiece = 16 * 1024;
// What a body may bring before its first read without pausing the transfer.
constexpr std::size_t kHeldBeforeRead = 64 * 1024;
constexpr long kConnectTimeoutMs = 60'000;
constexpr auto kSilenceTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = milliseconds(1000);
constexpr int kMaxRedirects = 10;

constexpr DWORD kWaivers = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                           SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

DWORD InitialiseCurl() {
    static const DWORD failure = ErrorFromCurl(curl_global_init(CURL_GLOBAL_DEFAULT));
    return failure;
}

// Overwrites a copy of a secret before its memory goes back to the heap.
void Wipe(std::string& secret) { explicit_bzero(secret.data(), secret.size()); }

long CurlVersionOf(HttpVersion version, bool http2) {
    if (version == HttpVersion::Http10) return CURL_HTTP_VERSION_1_0;
    return http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1;
}

// A digest of credentials, so that the lane of a request names its user without keeping
// the secret.
std::string CredentialsDigest(unsigned long scheme, const std::string& user, const std::string& secret) {
    Digest digest("sha256");
    const std::string schemeText = std::to_string(scheme);
    digest.Update(schemeText.data(), schemeText.size() + 1);
    digest.Update(user.data(), user.size() + 1);
    digest.Update(secret.data(), secret.size());
    return digest.HexFinal();
}

// Exactly one of the scheme bits.
bool IsOneScheme(DWORD scheme) {
    switch (scheme) {
        case WINHTTP_AUTH_SCHEME_BASIC:
        case WINHTTP_AUTH_SCHEME_NTLM:
        case WINHTTP_AUTH_SCHEME_PASSPORT:
        case WINHTTP_AUTH_SCHEME_DIGEST:
        case WINHTTP_AUTH_SCHEME_NEGOTIATE:
            return true;
        default:
            return false;
    }
}

// A Content-Length of digits only that no 63-bit count holds: libcurl would drop it and read
// to the connection's end, taking a cut body for a whole one.
bool IsLengthBeyondReach(const std::optional<std::string>& length) {
    if (!length || length->empty() || length->find_first_not_of("0123456789") != std::string::npos) return false;
    curl_off_t value = 0;
    return std::from_chars(length->data(), length->data() + length->size(), value).ec == std::errc::result_out_of_range;
}

}  // namespace

// libcurl's callbacks, each handed the request as its user pointer.
struct Request::Hooks {
    static Request& Of(void* self) { return *static_cast<Request*>(self); }

    static std::size_t Header(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t length = size * count;
        return Of(self).OnHeaderLine(std::string_view(data, length)) ? length : 0;
    }

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t length = size * count;
        return Of(self).OnBody(data, length) ? length : CURL_WRITEFUNC_PAUSE;
    }

    // Under the lane's lock, where the add waited for another thread's poll to end.
    static void AddFailed(void* self, DWORD failure) {
        Request& request = Of(self);
        request.m_transfer.done = true;
        request.m_transfer.ownFailure = failure;
        request.m_lane->Touched(request.m_wake);
    }

    static int ResolverStart(void*, void*, void* self) {
        Of(self).OnResolving();
        return 0;
    }

    // Made here, not by libcurl, because this is where the address being connected to is known.
    static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        Of(self).OnSocket(&address->addr);
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static int RequestIssued(void* self, char* serverAddress, char*, int, int) {
        Of(self).OnRequestIssued(serverAddress);
        return CURL_PREREQFUNC_OK;
    }

    static CURLcode TlsContext(CURL* easy, void* sslContext, void* self) {
        Request& request = Of(self);
        const std::optional<UrlParts> url = ParseUrl(EasyInfoText(easy, CURLINFO_EFFECTIVE_URL));
        if (!url || !request.m_tls.PrepareContext(sslContext, url->host)) return CURLE_SSL_CERTPROBLEM;
        switch (InstallTrust(sslContext, request.m_trust, [&request] { return request.m_cancelled.load(); })) {
            case TrustOutcome::Installed:
                return CURLE_OK;
            case TrustOutcome::Unreadable:
                return CURLE_SSL_CACERT_BADFILE;
            case TrustOutcome::Stopped:
                return CURLE_ABORTED_BY_CALLBACK;
        }
        return CURLE_SSL_CERTPROBLEM;
    }
};

Request::Request(ConnectionSettings connection, RequestSettings settings)
    : InternetObject(kKind), m_connection(std::move(connection)), m_settings(std::move(settings)) {}

Request::~Request() {
    TraceBody();
    if (m_lane) {
        Lock lock(*m_lane);
        m_lane->Forget(m_wake);
        m_lane->Release(lock, m_easy, m_attached, m_headerList);
        return;
    }
    if (m_easy != nullptr) curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

DWORD Request::Open() {
    if (DWORD failure = InitialiseCurl()) return failure;
    m_easy = curl_easy_init();
    if (m_easy == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (m_connection.session.pool) {
        if (DWORD failure = ChooseLane()) return failure;
    } else {
        m_lane = MultiLane::Make(MultiLane::Use::Private);
        if (!m_lane) return ERROR_NOT_ENOUGH_MEMORY;
    }
    void* self = this;
    return EasyOptions(m_easy)
        .Set(CURLOPT_PRIVATE, self)
        .Set(CURLOPT_NOSIGNAL, 1L)
        .Set(CURLOPT_PROTOCOLS_STR, "http,https")
        .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
        .Set(CURLOPT_BUFFERSIZE, kCurlBufferSize)
        .Set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs)
        .Set(CURLOPT_UNRESTRICTED_AUTH, 0L)
        .Set(CURLOPT_SSL_VERIFYPEER, 1L)
        // The name is checked in the verify callback instead, so its fault is told apart.
        .Set(CURLOPT_SSL_VERIFYHOST, 0L)
        .Set(CURLOPT_SSL_CTX_FUNCTION, &Hooks::TlsContext)
        .Set(CURLOPT_SSL_CTX_DATA, self)
        .Set(CURLOPT_HEADERFUNCTION, &Hooks::Header)
        .Set(CURLOPT_HEADERDATA, self)
        .Set(CURLOPT_WRITEFUNCTION, &Hooks::Write)
        .Set(CURLOPT_WRITEDATA, self)
        .Set(CURLOPT_RESOLVER_START_FUNCTION, &Hooks::ResolverStart)
        .Set(CURLOPT_RESOLVER_START_DATA, self)
        .Set(CURLOPT_OPENSOCKETFUNCTION, &Hooks::OpenSocket)
        .Set(CURLOPT_OPENSOCKETDATA, self)
        .Set(CURLOPT_PREREQFUNCTION, &Hooks::RequestIssued)
        .Set(CURLOPT_PREREQDATA, self)
        .Failure();
}

DWORD Request::ChooseLane() {
    std::shared_ptr<MultiLane> lane = m_connection.session.pool->Internals().LaneFor(Identity());
    if (!lane) return ERROR_NOT_ENOUGH_MEMORY;
    std::lock_guard lock(m_laneMutex);
    m_lane = std::move(lane);
    return 0;
}

std::string Request::EnvironmentProxyWithoutCredentials() const {
    const std::optional<EnvironmentProxy> named =
        ProxyFromEnvironment(m_settings.secure ? "https" : "http", m_connection.host);
    if (!named) return {};
    std::string value = named->value;
    if (const std::optional<TextSpan> userInfo = UrlUserInfoSpan(value))
        value.erase(userInfo->offset, userInfo->length + 1);
    return value;
}

std::string Request::Identity() const {
    const SessionSettings& session = m_connection.session;
    std::string identity = RequestUrl(m_settings.secure, m_connection.host, m_connection.port, "/");
    identity += "\nproxy " + std::to_string(static_cast<int>(session.proxy)) + ' ' + session.proxyName + ' ' +
                session.proxyBypass;
    identity += "\nversion " + std::to_string(CurlVersionOf(m_settings.version, m_http2));
    identity += "\ntls " + m_tls.Identity();
    const TrustSources trust = TrustSourcesNow();
    identity += "\ntrust " + trust.file + '\n' + trust.directory;
    identity += "\nserver " + m_serverIdentity + "\nproxy user " + m_proxyIdentity;
    return identity;
}

DWORD Request::ApplySettings(const std::vector<std::string>& extraHeaders) {
    const SessionSettings& session = m_connection.session;
    std::vector<std::string> lines;
    // An empty "Accept:" line keeps libcurl from sending its own default.
    std::string accept;
    for (const std::string& type : m_settings.acceptTypes) accept += (accept.empty() ? "" : ", ") + type;
    lines.push_back(accept.empty() ? "Accept:" : "Accept: " + accept);
    if (m_settings.refresh) {
        lines.emplace_back("Cache-Control: no-cache");
        lines.emplace_back("Pragma: no-cache");
    }
    lines.insert(lines.end(), extraHeaders.begin(), extraHeaders.end());

    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(list);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        list = longer;
    }

    const std::string url = RequestUrl(m_settings.secure, m_connection.host, m_connection.port, m_settings.target);
    const bool head = m_settings.method == "HEAD";
    const bool custom = !head && m_settings.method != "GET";
    std::string proxy;
    if (session.proxy == ProxyChoice::Named) proxy = ProxyForScheme(session.proxyName, m_settings.secure);
    const char* caFile = std::getenv("SSL_CERT_FILE");
    m_trustFile = caFile != nullptr ? caFile : "";
    // libcurl matches a connection to a request by the trust paths it was given; these go to
    // the TLS context hook instead, so a connection judged under others must not serve.
    const TrustSources trust = TrustSourcesNow();
    if (trust != m_trust) m_freshConnection = true;
    m_trust = trust;

    // A pooled lane's requests share one identity, so a session resumed there was judged
    // under the same waivers and certificate; a request of its own judges every connection.
    const bool pooled = m_lane->Pooled();
    EasyOptions options(m_easy);
    options.Set(CURLOPT_SHARE, m_lane->Share())
        .Set(CURLOPT_SSL_SESSIONID_CACHE, pooled ? 1L : 0L)
        // Parallel requests wait for the first connection's TLS handshake to tell whether it
        // offers HTTP/2 streams. Plain http never does, and waiting there would put each
        // request behind the one whose connection it waited for.
        .Set(CURLOPT_PIPEWAIT, pooled && m_http2 && m_settings.secure ? 1L : 0L)
        .Set(CURLOPT_URL, url.c_str())
        .Set(CURLOPT_HTTP_VERSION, CurlVersionOf(m_settings.version, m_http2))
        .Set(CURLOPT_NOBODY, head ? 1L : 0L)
        .Set(CURLOPT_CUSTOMREQUEST, custom ? m_settings.method.c_str() : nullptr)
        .Set(CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L)
        .Set(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects))
        .Set(CURLOPT_HTTPHEADER, list)
        .Set(CURLOPT_USERAGENT, session.agent.empty() ? nullptr : session.agent.c_str())
        .Set(CURLOPT_REFERER, m_settings.referrer.empty() ? nullptr : m_settings.referrer.c_str())
        // A pooled request moved to the lane of its new waivers or certificate already.
        .Set(CURLOPT_FRESH_CONNECT, m_freshConnection && !pooled ? 1L : 0L);
    // Left unset, libcurl takes the proxy from the environment; an empty one means none.
    // Credentials in the environment's proxy URL would win over those set for the proxy
    // (after it refused them, say), so the URL goes without them then.
    if (session.proxy == ProxyChoice::Environment && m_proxyCredentials) proxy = EnvironmentProxyWithoutCredentials();
    if (session.proxy != ProxyChoice::Environment || !proxy.empty()) options.Set(CURLOPT_PROXY, proxy.c_str());
    if (!session.proxyBypass.empty()) options.Set(CURLOPT_NOPROXY, session.proxyBypass.c_str());
    // The trusted authorities come from the process's shared store (see the TLS context hook),
    // so libcurl reads none itself and keeps no store of its own.
    options.Set(CURLOPT_CAINFO, nullptr).Set(CURLOPT_CAPATH, nullptr).Set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (DWORD failure = options.Failure()) {
        curl_slist_free_all(list);
        return failure;
    }
    curl_slist_free_all(m_headerList);
    m_headerList = list;
    m_freshConnection = false;
    return 0;
}

void Request::StartTransfer() {
    TraceBody();
    Advance(Event::Dropped);
    m_transfer = {};
    m_leg = {};
    m_headers.Clear();
    m_held.Clear();
    m_heldBeforeRead = false;
    m_bodyCounts = {};
    m_notifications.Clear();
    m_tls.StartTransfer();
    m_lastActivity = steady_clock::now();
    m_lane->Touched(m_wake);
}

DWORD Request::StopTransfer(Lock& lock) {
    if (!m_attached) return 0;
    m_lane->Quiet(lock);
    // A paused transfer is let go first, so no paused state outlives it; libcurl refuses
    // to resume one that has ended.
    m_held.Clear();
    m_heldBeforeRead = false;
    if (m_transfer.paused && !m_transfer.done) {
        m_transfer.paused = false;
        if (DWORD failure = ErrorFromCurl(curl_easy_pause(m_easy, CURLPAUSE_CONT))) return failure;
    }
    m_attached = false;
    return ErrorFromCurl(curl_multi_remove_handle(m_lane->Multi(), m_easy));
}

DWORD Request::PerformOnce(Lock& lock, steady_clock::time_point now) {
    m_lane->Quiet(lock);
    m_lane->Performing(now);
    int running = 0;
    const DWORD failure = ErrorFromCurl(curl_multi_perform(m_lane->Multi(), &running));
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_lane->Multi(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The transfer may be another request's on a pooled lane.
        void* owner = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK || owner == nullptr) continue;
        auto* request = static_cast<Request*>(owner);
        request->m_transfer.done = true;
        request->m_transfer.result = message->data.result;
        m_lane->Touched(request->m_wake);
    }
    m_lane->Performed();
    return failure;
}

void Request::PrepareTrustWhileConnecting() {
    if (m_transfer.trustPrepared || !m_settings.secure || m_position.leg != LegStage::Connecting) return;
    m_transfer.trustPrepared = true;
    // A trust file that cannot be read is reported by the TLS context hook, in its place.
    static_cast<void>(PrepareTrust(m_trust, [this] { return m_cancelled.load(); }));
}

void Request::DeliverNotifications(Lock& lock) {
    // libcurl writes the request out in the same run in which it announced it.
    RaiseRequestSent();
    const Notifications::Pending pending = m_notifications.Take();
    if (pending.empty()) return;
    lock.Unlock();
    Notifications::Deliver(*this, pending);
    lock.Relock();
}

template <typename Goal>
DWORD Request::Drive(Lock& lock, Goal reached, bool watchSilence) {
    const DWORD failure = DriveUntil(lock, reached, watchSilence);
    // Whoever waits for the lane drives it on.
    m_lane->Handover();
    return failure;
}

template <typename Goal>
DWORD Request::DriveUntil(Lock& lock, Goal reached, bool watchSilence) {
    // The clock is read once a round, after each wait; a perform that brings what was
    // wanted ends the drive without another read.
    const steady_clock::time_point start = steady_clock::now();
    for (steady_clock::time_point now = start;; now = steady_clock::now()) {
        if (m_cancelled.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
        milliseconds wait = kPollInterval;
        if (watchSilence) {
            const auto quiet = now - std::max(start, m_lastActivity);
            if (quiet >= kSilenceTimeout) return ERROR_WINHTTP_TIMEOUT;
            wait = std::min(wait, std::chrono::ceil<milliseconds>(kSilenceTimeout - quiet));
        }
        // Another thread polls the lane: its performs run this transfer too.
        if (m_lane->Polling()) {
            m_lane->Follow(lock, m_wake, wait);
            DeliverNotifications(lock);
            if (reached() || m_transfer.done) return 0;
            continue;
        }
        if (DWORD failure = PerformOnce(lock, now)) return failure;
        DeliverNotifications(lock);
        if (m_cancelled.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
        if (reached() || m_transfer.done) return 0;
        PrepareTrustWhileConnecting();
        if (m_cancelled.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
        ++m_readWaits;
        if (DWORD failure = m_lane->Poll(lock, wait)) return failure;
    }
}

DWORD Request::TransferFailure() const {
    if (m_transfer.ownFailure != 0) return m_transfer.ownFailure;
    if (m_tls.Fault() != 0) return m_tls.Fault();
    if (m_tls.ClientCertificateRequested()) return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
    // Ended cleanly, yet without an answer.
    if (m_transfer.result == CURLE_OK) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    if (CurrentStage() != Stage::ResponseIn) {
        // Our URLs are http or https, so an unsupported protocol is an answer without an
        // HTTP status line (HTTP/0.9 or junk), or a redirect elsewhere; and libcurl reports
        // a header beyond its size limit as out of memory.
        if (m_transfer.result == CURLE_UNSUPPORTED_PROTOCOL) {
            const long status = EasyInfoLong(m_easy, CURLINFO_RESPONSE_CODE);
            return status >= 300 && status < 400 ? ERROR_WINHTTP_REDIRECT_FAILED
                                                 : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        }
        if (m_transfer.result == CURLE_OUT_OF_MEMORY) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
    return ErrorFromCurl(m_transfer.result);
}

DWORD Request::Send(const std::vector<std::string>& extraHeaders, DWORD_PTR context) {
    std::lock_guard call(m_callMutex);
    SetContext(context);
    // A request sent again starts a fresh transfer with the settings it has now.
    if (m_attached) {
        Lock lock(*m_lane);
        if (DWORD failure = StopTransfer(lock)) return failure;
    }
    if (m_connection.session.pool) {
        if (DWORD failure = ChooseLane()) return failure;
    }
    Lock lock(*m_lane);
    StartTransfer();
    if (DWORD failure = ApplySettings(extraHeaders)) return failure;
    if (DWORD failure = m_lane->Add(lock, m_easy, &Hooks::AddFailed, this)) return failure;
    m_attached = true;
    Advance(Event::Started);

    // A proxy's refusal of the tunnel and a server's demand for a client certificate
    // are answers that Receive hands on, so they end sending too.
    const auto sent = [this] { return CurrentStage() != Stage::Sending || m_tls.ClientCertificateRequested(); };
    if (DWORD failure = Drive(lock, sent, false)) return failure;
    if (sent() || m_transfer.result == CURLE_OK) return 0;
    return TransferFailure();
}

DWORD Request::Receive() {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if (CurrentStage() == Stage::Idle) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    const auto answered = [this] { return CurrentStage() == Stage::ResponseIn || m_tls.ClientCertificateRequested(); };
    if (!answered()) {
        if (DWORD failure = Drive(lock, answered, true)) return failure;
    }
    if (m_tls.ClientCertificateRequested()) return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
    if (CurrentStage() == Stage::ResponseIn) return 0;
    const bool wholeBlock = m_transfer.result == CURLE_OK && m_headers.Status() != 0 && !m_leg.blockOpen;
    Advance(wholeBlock ? Event::EndedAfterBlock : Event::Ended);
    if (CurrentStage() == Stage::ResponseIn) return 0;
    return TransferFailure();
}

void Request::Pause() {
    // Not from inside curl_easy_pause: Resume pauses once that has returned.
    if (m_resuming) {
        m_pauseWanted = true;
        return;
    }
    m_transfer.paused = true;
    ++m_bodyCounts.pauses;
    // Should libcurl refuse, its next chunk finds the buffer full and pauses by the answer.
    curl_easy_pause(m_easy, CURLPAUSE_RECV);
}

void Request::Resume(Lock& lock) {
    if (!m_transfer.paused || m_transfer.done || !m_held.Empty()) return;
    m_lane->Quiet(lock);
    m_transfer.paused = false;
    m_resuming = true;
    m_pauseWanted = false;
    const DWORD failure = ErrorFromCurl(curl_easy_pause(m_easy, CURLPAUSE_CONT));
    m_resuming = false;
    if (failure != 0) {
        m_transfer.ownFailure = failure;
        m_transfer.done = true;
        m_transfer.result = CURLE_WRITE_ERROR;
        return;
    }
    // What libcurl handed on filled the buffer: it waits again before reading on.
    if (m_pauseWanted && !m_transfer.paused) Pause();
}

DWORD Request::Read(void* buffer, DWORD size, DWORD& bytesRead) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    bytesRead = 0;
    if (buffer == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
    if (CurrentStage() != Stage::ResponseIn) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    // A held chunk comes first; once it is gone, libcurl's bytes go straight into the
    // caller's buffer.
    m_direct = {static_cast<char*>(buffer), size, 0};
    m_readWaits = 0;
    m_direct.filled = m_held.Take(m_direct.data, size);
    // What came before the first read goes alone, to its last byte: a chunk that libcurl
    // kept behind it comes with the next read, into an empty buffer, so it need not be split.
    const bool early = m_heldBeforeRead;
    if (m_held.Empty()) m_heldBeforeRead = false;
    if (!early) Resume(lock);
    const DWORD failure = FillDirect(lock);
    bytesRead = static_cast<DWORD>(m_direct.filled);
    m_direct = {};
    // A failure after some bytes came shows at the next read, after them.
    if (bytesRead != 0) return 0;
    m_bodyCounts.endWaits += m_readWaits;
    if (failure != 0) return failure;
    // A proxy's answer to CONNECT has no body here; libcurl ends such a transfer with a failure.
    if (m_transfer.result == CURLE_OK || m_leg.connectResponse) return 0;
    return TransferFailure();
}

DWORD Request::FillDirect(Lock& lock) {
    if (m_direct.filled == 0 && !m_transfer.done) {
        if (DWORD failure = Drive(
                lock, [this] { return m_direct.filled != 0; }, true))
            return failure;
    }
    // What libcurl has at once goes in too (a TLS record at a time, say), without waiting;
    // a thread polling the lane hands it on by itself. The lock stays held, so only these
    // performs can add bytes and the loop ends when libcurl has no more at once.
    const steady_clock::time_point now = m_lane->PerformingAt();
    while (!m_transfer.done && !m_transfer.paused && m_direct.filled < m_direct.room && !m_lane->Polling()) {
        const std::size_t before = m_direct.filled;
        if (PerformOnce(lock, now) != 0 || m_direct.filled == before) break;
    }
    DeliverNotifications(lock);
    return 0;
}

void Request::TraceBody() {
    static const bool tracing = std::getenv("TOLVARN_TRACE") != nullptr;
    const BodyCounts& c = m_bodyCounts;
    if (!tracing || c.straight + c.held + c.keptByLibcurl == 0) return;
    std::fprintf(stderr,
        "tolvarn: %p body: %llu bytes straight into the reader's buffer, %llu held, %llu kept by libcurl, %llu pauses, "
        "%llu waits for the end\n",
        static_cast<const void*>(this), static_cast<unsigned long long>(c.straight),
        static_cast<unsigned long long>(c.held), static_cast<unsigned long long>(c.keptByLibcurl),
        static_cast<unsigned long long>(c.pauses), static_cast<unsigned long long>(c.endWaits));
}

std::string Request::FailureDetail(DWORD failure) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if (failure == ERROR_WINHTTP_REDIRECT_FAILED && m_transfer.tooManyRedirects) {
        return "too many redirects (" + std::to_string(kMaxRedirects) + ")";
    }
    if (failure == ERROR_TRUST_FILE_UNREADABLE && !m_trustFile.empty()) return "'" + m_trustFile + "'";
    return {};
}

DWORD Request::QueryHeaders(DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength, LPDWORD index) {
    std::lock_guard call(m_callMutex);
    // The headers of an answer that is in stay as they are while this call holds m_callMutex.
    if (!m_answered.load(std::memory_order_acquire)) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    return QueryHeader(m_headers, infoLevel, name, buffer, bufferLength, index);
}

DWORD Request::QueryAuthSchemes(OfferedSchemes& offered, DWORD& target) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if (CurrentStage() != Stage::ResponseIn) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    switch (m_headers.Status()) {
        case HTTP_STATUS_DENIED:
            target = WINHTTP_AUTH_TARGET_SERVER;
            offered = SchemesOffered(m_headers.Fields("WWW-Authenticate"));
            return 0;
        case HTTP_STATUS_PROXY_AUTH_REQ:
            target = WINHTTP_AUTH_TARGET_PROXY;
            offered = SchemesOffered(m_headers.Fields("Proxy-Authenticate"));
            return 0;
        default:
            return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    }
}

DWORD Request::SetCredentials(DWORD target, DWORD scheme, const std::wstring& userName, const std::wstring& password) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if (target != WINHTTP_AUTH_TARGET_SERVER && target != WINHTTP_AUTH_TARGET_PROXY) return ERROR_INVALID_PARAMETER;
    if (!IsOneScheme(scheme)) return ERROR_INVALID_PARAMETER;
    // Nothing here speaks Passport: its credentials are taken and never sent, so the
    // download meets the server's challenge like any other.
    if (scheme == WINHTTP_AUTH_SCHEME_PASSPORT) return 0;
    const unsigned long auth = CurlAuthOf(scheme);
    if (auth == 0) return ERROR_NOT_SUPPORTED;

    // Empty names and passwords are passed on as they are: for Negotiate they select the
    // Kerberos credential cache.
    std::string user = BytesFromWide(userName);
    std::string secret = BytesFromWide(password);
    const bool server = target == WINHTTP_AUTH_TARGET_SERVER;
    m_lane->Quiet(lock);
    const DWORD failure = EasyOptions(m_easy)
                              .Set(server ? CURLOPT_USERNAME : CURLOPT_PROXYUSERNAME, user.c_str())
                              .Set(server ? CURLOPT_PASSWORD : CURLOPT_PROXYPASSWORD, secret.c_str())
                              .Set(server ? CURLOPT_HTTPAUTH : CURLOPT_PROXYAUTH, static_cast<long>(auth))
                              .Failure();
    (server ? m_serverIdentity : m_proxyIdentity) = CredentialsDigest(auth, user, secret);
    Wipe(secret);
    Wipe(user);
    if (failure != 0) return failure;
    (server ? m_serverCredentials : m_proxyCredentials) = true;
    return 0;
}

DWORD Request::SetReadSize(DWORD size) {
    std::lock_guard call(m_callMutex);
    if (size == 0) return ERROR_INVALID_PARAMETER;
    const long chunk = size < kLibcurlPiece ? kCurlBufferSize : std::min(static_cast<long>(size), kCurlBufferSize);
    return ErrorFromCurl(curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, chunk));
}

DWORD Request::SetSecurityFlags(DWORD flags) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if ((flags & ~kWaivers) != 0) return ERROR_INVALID_PARAMETER;
    if (flags != m_tls.Waivers()) m_freshConnection = true;
    m_tls.SetWaivers(flags);
    return 0;
}

DWORD Request::SecurityFlags() {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    return m_tls.Waivers();
}

DWORD Request::SetClientCertificate(PCCERT_CONTEXT certificate) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if (certificate == nullptr) return ERROR_INVALID_PARAMETER;
    m_tls.SetClientCertificate(certificate);
    // The connection that went without a certificate must not serve the next attempt.
    m_freshConnection = true;
    return 0;
}

DWORD Request::DisableFeatures(DWORD features) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if ((features & ~WINHTTP_DISABLE_REDIRECTS) != 0) return ERROR_INVALID_PARAMETER;
    if ((features & WINHTTP_DISABLE_REDIRECTS) != 0) m_followRedirects = false;
    return 0;
}

DWORD Request::EnableProtocols(DWORD protocols) {
    std::lock_guard call(m_callMutex);
    Lock lock(*m_lane);
    if ((protocols & ~WINHTTP_PROTOCOL_FLAG_HTTP2) != 0) return ERROR_INVALID_PARAMETER;
    m_http2 = (protocols & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0;
    return 0;
}

void Request::Cancel() {
    m_cancelled.store(true);
    // A call that starts later sees the flag at its start: only one under way needs waking.
    std::unique_lock idle(m_callMutex, std::try_to_lock);
    if (idle.owns_lock()) return;
    std::shared_ptr<MultiLane> lane;
    {
        std::lock_guard lock(m_laneMutex);
        lane = m_lane;
    }
    // Should the wake-up fail, the flag is still seen within one poll interval.
    if (lane) lane->Wake();
}

bool Request::OnHeaderLine(std::string_view line) {
    Touch();
    if (CurrentStage() == Stage::ResponseIn) return true;  // trailers of the final response
    if (HeaderStore::IsStatusLine(line)) {
        // Before this leg's request went out, only a proxy's answer to CONNECT can come.
        m_leg.connectResponse = m_position.leg != LegStage::Sending && m_position.leg != LegStage::RequestOut;
        if (!m_leg.connectResponse) {
            RaiseRequestSent();
            m_notifications.Raise(WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE);
        }
        Advance(m_leg.connectResponse ? Event::TunnelStatus : Event::ResponseStatus);
        m_headers.StartResponse(line);
        m_leg.blockOpen = true;
        m_leg.blockBytes = static_cast<DWORD>(line.size());
        return true;
    }
    if (!m_leg.blockOpen) return true;
    m_leg.blockBytes += static_cast<DWORD>(line.size());
    if (line == "\r\n" || line == "\n") {
        m_leg.blockOpen = false;
        return OnHeaderBlockEnd();
    }
    m_headers.AddLine(line);
    return true;
}

bool Request::OnHeaderBlockEnd() {
    const DWORD status = m_headers.Status();
    if (status >= 100 && status < 200) return true;  // informational: the answer follows
    if (m_settings.method != "HEAD" && IsLengthBeyondReach(m_headers.Field("Content-Length"))) {
        m_transfer.ownFailure = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        return false;
    }
    if (m_leg.connectResponse) {
        // A tunnel that is up leads on to the request; a refusal is the answer, unless
        // libcurl answers it with proxy credentials and another block replaces it.
        if (status / 100 != 2) Advance(Event::MaybeAnswered);
        return true;
    }
    m_notifications.Raise(WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED, m_leg.blockBytes);
    m_leg = {};
    Advance(Event::LegEnded);
    const std::optional<std::string> location = m_headers.Field("Location");
    if (m_followRedirects && status / 100 == 3 && location && !location->empty()) return OnRedirect();
    // libcurl may answer a challenge itself when it has credentials for it; if it does
    // not, the challenge is the answer, known when its body comes or the transfer ends.
    if ((status == HTTP_STATUS_DENIED && m_serverCredentials) ||
        (status == HTTP_STATUS_PROXY_AUTH_REQ && m_proxyCredentials)) {
        Advance(Event::MaybeAnswered);
        return true;
    }
    Advance(Event::Answered);
    return true;
}

bool Request::OnRedirect() {
    const std::string current = EasyInfoText(m_easy, CURLINFO_EFFECTIVE_URL);
    const std::optional<UrlParts> from = ParseUrl(current);
    const std::optional<UrlParts> to = ResolveUrl(current, *m_headers.Field("Location"));
    const bool web = to && (to->scheme == "http" || to->scheme == "https");
    // Leaving https for http would expose what the user meant to keep private.
    const bool downgrade = from && to && from->scheme == "https" && to->scheme == "http";
    if (!web || downgrade || m_transfer.redirects >= kMaxRedirects) {
        m_transfer.ownFailure = ERROR_WINHTTP_REDIRECT_FAILED;
        m_transfer.tooManyRedirects = web && !downgrade;
        return false;
    }
    ++m_transfer.redirects;
    m_notifications.Raise(WINHTTP_CALLBACK_STATUS_REDIRECT, WideFromUtf8(to->url));
    return true;
}

bool Request::OnBody(const char* data, std::size_t size) {
    Touch();
    // Body bytes only come for the answer libcurl hands on: a pending block was final.
    Advance(Event::Answered);
    // Straight into the reader's buffer, and libcurl paused once that is full. A piece that
    // would overflow a buffer already holding bytes, yet fits a whole one, waits with
    // libcurl for the next read, and so does one that finds no reader once what came before
    // the first read passes kHeldBeforeRead. Held here are those first bytes, the rest of a
    // piece larger than the whole buffer (small reads), and what libcurl hands on as it
    // resumes, which it would otherwise copy once more.
    // The first bytes often come with the headers, before anyone reads: a small body waits
    // here whole, since a pause and its resume would cost libcurl a copy and a round of its
    // own, HTTP/2 a window update, and a lane that another thread polls a handover.
    if (m_direct.room == 0 && !m_transfer.paused && m_held.Size() + size <= kHeldBeforeRead) {
        m_held.Append(data, size);
        m_bodyCounts.held += size;
        m_heldBeforeRead = true;
        return true;
    }
    const std::size_t room = m_direct.room - m_direct.filled;
    const bool takeNow = !m_held.Empty() || m_resuming || size <= room || m_direct.filled == 0 || size > m_direct.room;
    if (m_direct.room == 0 || !takeNow) {
        m_bodyCounts.keptByLibcurl += size;
        if (!m_transfer.paused) {
            m_transfer.paused = true;
            ++m_bodyCounts.pauses;
        }
        return false;
    }
    if (!m_held.Empty()) {
        m_held.Append(data, size);
        m_bodyCounts.held += size;
        // What came before the first read left the transfer running: the rest waits.
        if (!m_transfer.paused) Pause();
        return true;
    }
    const std::size_t count = std::min(size, room);
    std::memcpy(m_direct.data + m_direct.filled, data, count);
    m_direct.filled += count;
    m_bodyCounts.straight += count;
    if (count < size) {
        m_held.Append(data + count, size - count);
        m_bodyCounts.held += size - count;
    }
    if (!m_held.Empty() || m_direct.filled == m_direct.room) Pause();
    return true;
}

void Request::OnResolving() {
    Touch();
    const std::optional<UrlParts> url = ParseUrl(EasyInfoText(m_easy, CURLINFO_EFFECTIVE_URL));
    std::string host = url ? url->host : m_connection.host;
    if (m_connection.session.proxy == ProxyChoice::Named) {
        const std::string proxy = ProxyForScheme(m_connection.session.proxyName, url && url->scheme == "https");
        const bool named = proxy.find("://") != std::string::npos;
        if (const std::optional<UrlParts> proxyUrl = ParseUrl(named ? proxy : "http://" + proxy)) {
            host = proxyUrl->host;
        }
    }
    m_notifications.Raise(WINHTTP_CALLBACK_STATUS_RESOLVING_NAME, WideFromUtf8(host));
    Advance(Event::ResolverStarted);
}

void Request::OnSocket(const void* address) {
    Touch();
    const std::wstring text = AddressText(address);
    if (m_position.leg == LegStage::Resolving) m_notifications.Raise(WINHTTP_CALLBACK_STATUS_NAME_RESOLVED, text);
    m_notifications.Raise(WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER, text);
    Advance(Event::SocketOpened);
}

void Request::OnRequestIssued(const char* serverAddress) {
    Touch();
    // libcurl announces every request, also on a connection it reuses; only a new one
    // is a connection made.
    if (m_position.leg == LegStage::Connecting) {
        m_notifications.Raise(WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER, WideFromUtf8(serverAddress));
    }
    m_notifications.Raise(WINHTTP_CALLBACK_STATUS_SENDING_REQUEST);
    Advance(Event::RequestIssued);
    m_leg.requestBytes = EasyInfoLong(m_easy, CURLINFO_REQUEST_SIZE);
}

void Request::RaiseRequestSent() {
    if (m_position.leg != LegStage::Sending) return;
    const long sent = EasyInfoLong(m_easy, CURLINFO_REQUEST_SIZE) - m_leg.requestBytes;
    m_notifications.Raise(WINHTTP_CALLBACK_STATUS_REQUEST_SENT, static_cast<DWORD>(std::max(sent, 0L)));
    Advance(Event::RequestSent);
}

}  // namespace platform::http

}  // namespace tolvarn2
