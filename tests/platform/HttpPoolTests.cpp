// Connections kept in a pool: reused by later and parallel requests of the same identity,
// never by a request with other waivers, another client certificate or other credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "HttpClient.h"
#include "peers/Apache.h"
#include "peers/Kerberos.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Squid.h"
#include "tolvarn2/platform/crypt32.h"

using namespace tolvarn2;

using namespace httptest;

namespace {

// Each test sends several requests through one ConnectionPool and then finds out from the server's
// side whether they shared a connection. Every request opens its own session, connection and
// request handles and closes them when done, so only the pool held in RequestOptions can carry a
// connection over to the next. The nginx tests compare connection numbers from the access log; the
// proxy and Kerberos tests judge by status codes and, for the proxy, logged user names. Order
// matters in the identity tests: a privileged request goes first, so that a wrong reuse by the
// next would show.
DWORD SetCredentials(
    HINTERNET request, DWORD target, DWORD scheme, const std::string& user, const std::string& secret) {
    return Outcome(WinHttpSetCredentials(request, target, scheme, Wide(user).c_str(), Wide(secret).c_str(), nullptr));
}

// The body when the request got 200 and a whole body; else a text that says what came.
std::string Download(const std::string& url, const RequestOptions& options, DWORD waivers = 0) {
    const Exchange exchange = Open(url, options);
    // Has to come before Fetch, because the server's certificate is judged during the send.
    if (waivers != 0) WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_SECURITY_FLAGS, &waivers, sizeof waivers);
    if (const DWORD failure = Fetch(exchange.Request())) return "failure " + std::to_string(failure);
    if (StatusOf(exchange.Request()) != 200) return "status " + std::to_string(StatusOf(exchange.Request()));
    const Body body = ReadBody(exchange.Request(), 16 * 1024);
    // A failure comes back as text in place of the bytes, so callers need only one comparison and
    // can print its start.
    return body.error != 0 ? "read failure " + std::to_string(body.error) : body.bytes;
}

class HttpPool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peers::SharedPki().Ok()) << peers::SharedPki().Error();
        // Makes the test CA a trusted root for OpenSSL, and has to happen before the first HTTPS
        // request. The 1 replaces a value already in the environment.
        ASSERT_EQ(setenv("SSL_CERT_FILE", peers::SharedPki().caCert.c_str(), 1), 0);
        ASSERT_TRUE(m_nginx.Ok()) << m_nginx.Error();
    }

    // nginx's connections that served requests for uri.
    std::set<std::uint64_t> ConnectionsFor(const std::string& uri) const {
        // A set, so requests that shared a connection count once: three on connection 5 give size
        // 1, on 5, 6 and 7 size 3.
        std::set<std::uint64_t> connections;
        for (const peers::AccessEntry& entry : m_nginx.Accesses()) {
            // The log covers the whole life of this nginx, so tests that count this way need a
            // path of their own for each case.
            if (entry.uri == uri) connections.insert(entry.connection);
        }
        return connections;
    }

    peers::Nginx m_nginx;
};

struct Origin {
    const char* name;
    bool secure;
    bool http2;         // offered by the client
    peers::Tls server;  // for HTTPS
    bool multiplexes;   // the server takes HTTP/2
};

// The second and fourth rows offer HTTP/2 in vain: plain HTTP has no TLS handshake to offer it in,
// and the fourth row's server does not take it. Only the last row can share streams.
constexpr Origin kOrigins[] = {
    {"plain HTTP", false, false, peers::Tls::Good, false},
    {"plain HTTP offering HTTP/2", false, true, peers::Tls::Good, false},
    {"HTTPS", true, false, peers::Tls::Good, false},
    {"HTTPS offering HTTP/2 to a server without it", true, true, peers::Tls::Good, false},
    {"HTTPS offering HTTP/2", true, true, peers::Tls::Http2, true},
};

std::string UrlOf(const peers::Nginx& nginx, const Origin& origin, const std::string& path) {
    return origin.secure ? nginx.HttpsUrl(origin.server, path) : nginx.HttpUrl(path);
}

TEST_F(HttpPool, LaterDownloadsReuseTheConnectionOnlyThroughAPool) {
    for (const Origin& origin : kOrigins) {
        for (const bool pooled : {false, true}) {
            SCOPED_TRACE(std::string(origin.name) + (pooled ? ", pooled" : ", no pool"));
            // The difference of the addresses is the row's index, which works only because origin
            // is a reference into the array. The third row with a pool gives
            // "/files/later-2-p.bin".
            const std::string path =
                "/files/later-" + std::to_string(&origin - kOrigins) + (pooled ? "-p" : "") + ".bin";
            // Cuts off the 7 characters of "/files/", as PutFile takes the bare name.
            m_nginx.PutFile(path.substr(7), 70'000);
            RequestOptions options;
            options.http2 = origin.http2;
            // A new pool each round, so no connection is left over from the round before.
            if (pooled) options.pool = std::make_shared<platform::ConnectionPool>();
            for (int i = 0; i < 3; ++i) {
                // Compared inside EXPECT_TRUE so that a mismatch does not print 70,000 bytes.
                EXPECT_TRUE(Download(UrlOf(m_nginx, origin, path), options) == peers::PatternBytes(0, 70'000));
            }
            EXPECT_EQ(ConnectionsFor(path).size(), pooled ? 1u : 3u);
        }
    }
}

TEST_F(HttpPool, ParallelDownloadsArriveWholeAndShareOneHttp2Connection) {
    constexpr std::size_t kDownloads = 8;
    for (const Origin& origin : kOrigins) {
        SCOPED_TRACE(origin.name);
        RequestOptions options;
        options.http2 = origin.http2;
        options.pool = std::make_shared<platform::ConnectionPool>();
        const std::string name = "parallel-" + std::to_string(&origin - kOrigins) + "-";
        // Half of them around the body buffer's size, so that transfers pause while others
        // run; half slow (64 KiB/s), so that they surely overlap.
        const auto pathOf = [&](std::size_t i) {
            return (i % 2 == 0 ? "/files/" : "/slow/") + name + std::to_string(i);
        };
        // Even numbers get 900,000, 1,200,000, 1,500,000 and 1,800,000 bytes, odd ones 65,000 to
        // 95,000, which take about 1 to 1.5 seconds at the slow rate.
        const auto sizeOf = [](std::size_t i) { return i % 2 == 0 ? 900'000 + 150'000 * i : 60'000 + 5'000 * i; };
        // Sized before the threads start: each writes only its own element, so no lock is needed
        // and nothing moves.
        std::vector<std::string> bodies(kDownloads);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < kDownloads; ++i) {
            m_nginx.PutFile(name + std::to_string(i), sizeOf(i));
            // Takes i by value, since the loop goes on changing it. The references stay valid
            // because the threads are joined within this round.
            threads.emplace_back([&, i] { bodies[i] = Download(UrlOf(m_nginx, origin, pathOf(i)), options); });
        }
        for (std::thread& thread : threads) thread.join();

        std::set<std::uint64_t> connections;
        for (std::size_t i = 0; i < kDownloads; ++i) {
            // On a mismatch the first 40 characters are enough to show a failure text from
            // Download.
            EXPECT_TRUE(bodies[i] == peers::PatternBytes(0, sizeOf(i))) << i << ": " << bodies[i].substr(0, 40);
            const std::set<std::uint64_t> used = ConnectionsFor(pathOf(i));
            connections.insert(used.begin(), used.end());
        }
        // Without streams to share, no download waits for another's connection to come free.
        if (origin.multiplexes) {
            EXPECT_EQ(connections.size(), 1u);
        } else {
            // Only a range can be checked here: a download that ends early may leave its
            // connection to one that starts later.
            EXPECT_GT(connections.size(), 1u);
            EXPECT_LE(connections.size(), kDownloads);
        }
    }
}

TEST_F(HttpPool, AConnectionServesOnlyRequestsWithItsWaiversAndClientCertificate) {
    m_nginx.PutFile("identity.bin", 30'000);
    const std::string whole = peers::PatternBytes(0, 30'000);
    RequestOptions options;
    options.pool = std::make_shared<platform::ConnectionPool>();

    const std::string unknownCa = m_nginx.HttpsUrl(peers::Tls::UnknownCa, "/files/identity.bin");
    // Leaves a connection in the pool that was accepted only thanks to the waiver. The next
    // request has the same URL and pool but no waiver, so it would succeed if it were given that
    // connection.
    EXPECT_TRUE(Download(unknownCa, options, SECURITY_FLAG_IGNORE_UNKNOWN_CA) == whole);
    // The cut keeps "failure " and its five-digit code whole, and keeps a body that came by
    // mistake from being printed in full.
    EXPECT_EQ(Download(unknownCa, options).substr(0, 20), "failure " + std::to_string(ERROR_WINHTTP_SECURE_INVALID_CA));
    EXPECT_TRUE(Download(unknownCa, options, SECURITY_FLAG_IGNORE_UNKNOWN_CA) == whole);

    const peers::Pki& pki = peers::SharedPki();
    PCCERT_CONTEXT certificate =
        platform::LoadCertificateContext(pki.clientCert.c_str(), pki.clientKey.c_str(), nullptr);
    ASSERT_NE(certificate, nullptr);
    const std::string required = m_nginx.HttpsUrl(peers::Tls::ClientCertRequired, "/files/identity.bin");
    const auto withCertificate = [&] {
        const Exchange exchange = Open(required, options);
        // The option takes a pointer that is not const, hence the cast; the size is that of the
        // structure, not of the pointer.
        WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<CERT_CONTEXT*>(certificate),
            sizeof(CERT_CONTEXT));
        EXPECT_EQ(Fetch(exchange.Request()), 0u);
        EXPECT_EQ(StatusOf(exchange.Request()), 200u);
        EXPECT_TRUE(ReadBody(exchange.Request()).bytes == whole);
    };
    withCertificate();
    // Runs between two requests with the certificate, so a connection already authenticated is
    // there to be misused.
    EXPECT_EQ(
        Download(required, options).substr(0, 20), "failure " + std::to_string(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED));
    withCertificate();
    // Freed only after the last call of withCertificate, which uses it by reference.
    CertFreeCertificateContext(certificate);

    const std::vector<peers::AccessEntry> accesses = m_nginx.Accesses();
    std::vector<std::uint64_t> waived;
    for (const peers::AccessEntry& entry : accesses) {
        // Picked by port, because both servers were asked for the same path. A vector keeps one
        // entry per request, so that repeats stay visible.
        if (entry.port == m_nginx.HttpsPort(peers::Tls::UnknownCa)) waived.push_back(entry.connection);
    }
    // The request without the waiver never got through; the two with it shared a connection.
    ASSERT_EQ(waived.size(), 2u);
    EXPECT_EQ(waived[0], waived[1]);
}

// A proxy that authenticates a connection (NTLM) sees each request under its own user, and
// a request without credentials is challenged instead of riding on another's connection.
TEST(HttpPoolCredentials, AProxyConnectionAuthenticatedForOneUserServesNoOther) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("proxied.bin", 20'000);
    peers::Squid squid(peers::ProxyAuth::Ntlm);
    ASSERT_TRUE(squid.Ok()) << squid.Error();

    RequestOptions options;
    options.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    options.proxy = Wide(squid.ProxyUrl());
    options.pool = std::make_shared<platform::ConnectionPool>();
    // An empty user means that no credentials are set at all.
    const auto fetchAs = [&](const std::string& user) {
        const Exchange exchange = Open(nginx.HttpUrl("/files/proxied.bin"), options);
        if (!user.empty()) {
            EXPECT_EQ(
                SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_NTLM, user, "pw"),
                0u);
        }
        EXPECT_EQ(Fetch(exchange.Request()), 0u);
        const DWORD status = StatusOf(exchange.Request());
        // Reads the answer to its end, also that of a 407, before the handles close.
        ReadBody(exchange.Request());
        return status;
    };
    EXPECT_EQ(fetchAs("alice"), 200u);
    EXPECT_EQ(fetchAs("bob"), 200u);
    // Would be 200 if the request went out on a connection already authenticated for alice or bob.
    EXPECT_EQ(fetchAs(""), 407u);
    EXPECT_EQ(fetchAs("alice"), 200u);

    // squid logs each answer just after it, the challenges of the NTLM legs among them.
    std::vector<std::string> users;
    // Four entries may be there before all three successes are, since challenges are logged too.
    // So the log is read again, up to 100 times with a pause of 100 ms.
    for (int attempt = 0; attempt < 100 && users.size() < 3; ++attempt) {
        users.clear();
        for (const peers::ProxyAccess& access : squid.WaitForAccesses(4, std::chrono::seconds(10))) {
            if (access.status == 200) users.push_back(access.user);
        }
        if (users.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // squid's NTLM test helper logs the name in its own form ("a\\alicew"); the names differ.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_NE(users[0].find("alice"), std::string::npos) << users[0];
    EXPECT_NE(users[1].find("bob"), std::string::npos) << users[1];
    // Compares the two logged forms with each other: the last request must count as alice again,
    // not as bob.
    EXPECT_EQ(users[2], users[0]);
}

// Apache binds a Negotiate login to its connection; a later request without credentials
// must meet the challenge on a connection of its own.
TEST(HttpPoolCredentials, AServerConnectionAuthenticatedByNegotiateServesNoRequestWithoutIt) {
    peers::Kerberos realm;
    ASSERT_TRUE(realm.Ok()) << realm.Error();
    // Set in this process, where the client runs, before it makes its first request.
    for (const auto& [name, value] : realm.Environment()) ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
    // Gets a pointer to realm, which is declared first and so outlives it.
    peers::Apache apache(&realm);
    ASSERT_TRUE(apache.Ok()) << apache.Error();
    apache.PutFile("negotiate-bound/file.bin", 10'000);

    RequestOptions options;
    options.pool = std::make_shared<platform::ConnectionPool>();
    const auto fetch = [&](bool negotiate) {
        const Exchange exchange = Open(apache.LocalhostUrl("/negotiate-bound/file.bin"), options);
        if (negotiate) {
            EXPECT_EQ(
                SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_NEGOTIATE, "", ""),
                0u);
        }
        EXPECT_EQ(Fetch(exchange.Request()), 0u);
        const DWORD status = StatusOf(exchange.Request());
        ReadBody(exchange.Request());
        return status;
    };
    EXPECT_EQ(fetch(true), 200u);
    // The pool may still hold the connection that the first call logged in; a request sent on it
    // would get 200 instead of the challenge.
    EXPECT_EQ(fetch(false), 401u);
    EXPECT_EQ(fetch(true), 200u);
}

}  // namespace
