// Challenges, credentials and proxies: the schemes offered, the answers libcurl gives with
// the credentials set, and which proxy a session goes through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "peers/Apache.h"
#include "peers/FaultServer.h"
#include "peers/Kerberos.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Squid.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

using namespace httptest;

namespace {

// What one scheme query returned. A failure of 0 means the query succeeded, even if it found no
// scheme at all.
struct Offered {
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    DWORD failure = 0;
};

// Keeps the error code instead of asserting, so a test can also expect the query to fail.
Offered SchemesOf(HINTERNET request) {
    Offered offered;
    if (!WinHttpQueryAuthSchemes(request, &offered.supported, &offered.first, &offered.target)) {
        offered.failure = GetLastError();
    }
    return offered;
}

// Returns 0 on success and an error code otherwise, as the callers check. The converted strings
// are temporaries that live until the end of the full expression, so the pointers stay valid
// throughout the call.
DWORD SetCredentials(
    HINTERNET request, DWORD target, DWORD scheme, const std::string& user, const std::string& password) {
    return Outcome(WinHttpSetCredentials(request, target, scheme, Wide(user).c_str(), Wide(password).c_str(), nullptr));
}

struct ChallengeCase {
    int status;
    std::vector<std::string> challenges;  // one header field each
    DWORD supported;
    // The scheme named first in the answer, which need not be the strongest or the lowest bit.
    DWORD first;
};

TEST(HttpAuth, SchemesComeFromTheChallengesOfTheFinalAnswer) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    // The second case packs two challenges into one field whose quoted values contain a comma and
    // an equals sign, so splitting at each comma would misread it. The fourth spells "basic" in
    // lower case, which must be recognised too. The fifth is a 401 with no challenge: the query
    // succeeds and reports no schemes.
    const ChallengeCase cases[] = {
        {401, {"Basic realm=\"files\""}, WINHTTP_AUTH_SCHEME_BASIC, WINHTTP_AUTH_SCHEME_BASIC},
        {401, {"Digest realm=\"a, b\", nonce=\"x=y\", qop=\"auth\", Basic realm=\"files\""},
            WINHTTP_AUTH_SCHEME_DIGEST | WINHTTP_AUTH_SCHEME_BASIC, WINHTTP_AUTH_SCHEME_DIGEST},
        {401, {"Negotiate", "NTLM"}, WINHTTP_AUTH_SCHEME_NEGOTIATE | WINHTTP_AUTH_SCHEME_NTLM,
            WINHTTP_AUTH_SCHEME_NEGOTIATE},
        // Nothing here can answer these, so they are not offered on.
        {401, {"Passport1.4 da-status=x", "Bearer realm=\"api\"", "basic"}, WINHTTP_AUTH_SCHEME_BASIC,
            WINHTTP_AUTH_SCHEME_BASIC},
        {401, {}, 0, 0},
        {407, {"NTLM", "Digest realm=\"proxy\", nonce=\"n\"", "Basic realm=\"proxy\""},
            WINHTTP_AUTH_SCHEME_NTLM | WINHTTP_AUTH_SCHEME_DIGEST | WINHTTP_AUTH_SCHEME_BASIC,
            WINHTTP_AUTH_SCHEME_NTLM},
    };
    for (const ChallengeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.challenges));
        // The case is captured by value because the server is declared before the table and
        // outlives it, so a handler holding a reference could be left dangling.
        server.Route("/challenge", [c](peers::Connection& connection) {
            peers::Headers headers;
            const char* name = c.status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
            for (const std::string& challenge : c.challenges) headers.emplace_back(name, challenge);
            connection.Respond(c.status, headers, "denied");
        });
        const Exchange exchange = Open(server.Url("/challenge"));
        // A 401 or 407 is a complete answer, so the exchange itself succeeds and the status is
        // read separately.
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        ASSERT_EQ(StatusOf(exchange.Request()), static_cast<DWORD>(c.status));
        const Offered offered = SchemesOf(exchange.Request());
        EXPECT_EQ(offered.failure, 0u);
        EXPECT_EQ(offered.supported, c.supported);
        EXPECT_EQ(offered.first, c.first);
        EXPECT_EQ(offered.target, c.status == 401 ? WINHTTP_AUTH_TARGET_SERVER : WINHTTP_AUTH_TARGET_PROXY);
        // Asking for the schemes must not use up the body of the answer.
        EXPECT_EQ(ReadBody(exchange.Request()).bytes, "denied");
    }

    // An answer that is no challenge makes the query itself fail, unlike the 401 without any
    // challenge above.
    server.Route("/plain", [](peers::Connection& connection) { connection.Respond(200, {}, "ok"); });
    const Exchange plain = Open(server.Url("/plain"));
    ASSERT_EQ(Fetch(plain.Request()), 0u);
    EXPECT_EQ(SchemesOf(plain.Request()).failure, ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
}

TEST(HttpAuth, BasicCredentialsSetBeforeTheFirstSendGoOutWithIt) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/private", [](peers::Connection& connection) { connection.Respond(200, {}, "ok"); });
    const Exchange exchange = Open(server.Url("/private"));
    ASSERT_EQ(
        SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, "alice", "secret"),
        0u);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    const std::vector<peers::HttpRequest> requests = server.Requests();
    // Exactly one request: the credentials went out at once, with no refused round before them.
    ASSERT_EQ(requests.size(), 1u);
    // Basic sends the user and password joined by a colon, here alice:secret, in base64, so the
    // expected value is fixed.
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
}

struct ServerAuthCase {
    const char* path;
    DWORD scheme;
    const char* password;
    // The first send carries no credentials and is expected to get 401 in every case; this is the
    // status of the second.
    DWORD status;  // after sending again with the credentials
};

TEST(HttpAuth, AServerChallengeIsAnsweredWhenSentAgainWithCredentials) {
    peers::Apache apache;
    ASSERT_TRUE(apache.Ok()) << apache.Error();
    apache.PutFile("basic/file.bin", 30'000);
    apache.PutFile("digest/file.bin", 30'000);
    const ServerAuthCase cases[] = {
        {"/digest/file.bin", WINHTTP_AUTH_SCHEME_DIGEST, peers::Apache::kPassword, 200},
        {"/basic/file.bin", WINHTTP_AUTH_SCHEME_BASIC, peers::Apache::kPassword, 200},
        // A refused password ends in the challenge again, not in a loop.
        {"/digest/file.bin", WINHTTP_AUTH_SCHEME_DIGEST, "wrong", 401},
        {"/basic/file.bin", WINHTTP_AUTH_SCHEME_BASIC, "wrong", 401},
    };
    for (const ServerAuthCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + c.password);
        const Exchange exchange = Open(apache.Url(c.path));
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        ASSERT_EQ(StatusOf(exchange.Request()), 401u);
        // Masked with the expected scheme, so the check holds even if the server offers others
        // besides it.
        EXPECT_EQ(SchemesOf(exchange.Request()).supported & c.scheme, c.scheme);
        // The body of the refusal is read to its end before the same request handle is sent again.
        EXPECT_EQ(ReadBody(exchange.Request()).error, 0u);

        ASSERT_EQ(
            SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_SERVER, c.scheme, peers::Apache::kUser, c.password),
            0u);
        // Sends on the same handle, which now has credentials, so a challenge can be answered
        // within this one call.
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        EXPECT_EQ(StatusOf(exchange.Request()), c.status);
        const Body body = ReadBody(exchange.Request());
        EXPECT_EQ(body.error, 0u);
        // A refused password leaves an error page whose content is not checked, only that it can
        // be read without an error.
        if (c.status == 200) {
            EXPECT_TRUE(body.bytes == peers::PatternBytes(0, 30'000));
        }
    }
}

TEST(HttpAuth, NegotiateWithoutANameUsesTheKerberosTicket) {
    peers::Kerberos realm;
    ASSERT_TRUE(realm.Ok()) << realm.Error();
    // Set before Apache starts and before the first request, because the Kerberos library takes
    // the location of its configuration and tickets from the environment.
    for (const auto& [name, value] : realm.Environment()) ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
    peers::Apache apache(&realm);
    ASSERT_TRUE(apache.Ok()) << apache.Error();
    apache.PutFile("negotiate/file.bin", 10'000);

    // A Kerberos ticket is issued for a service on a named host, so the host name in the URL
    // matters here.
    const Exchange exchange = Open(apache.LocalhostUrl("/negotiate/file.bin"));
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    ASSERT_EQ(StatusOf(exchange.Request()), 401u);
    EXPECT_EQ(SchemesOf(exchange.Request()).first, WINHTTP_AUTH_SCHEME_NEGOTIATE);
    ReadBody(exchange.Request());
    // An empty name and password stand for the identity in the ticket cache; the scheme still has
    // to be chosen explicitly.
    ASSERT_EQ(
        SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_NEGOTIATE, "", ""), 0u);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 10'000));
}

// The parameter is the scheme the proxy demands, so the test below runs once for each scheme in
// the list.
class HttpProxyAuth : public ::testing::TestWithParam<peers::ProxyAuth> {};

// Maps the proxy's setting to the WinHTTP scheme bit. A value not listed falls out of the switch
// and gives 0, which matches no scheme.
DWORD SchemeBitOf(peers::ProxyAuth auth) {
    switch (auth) {
        case peers::ProxyAuth::Basic:
            return WINHTTP_AUTH_SCHEME_BASIC;
        case peers::ProxyAuth::Digest:
            return WINHTTP_AUTH_SCHEME_DIGEST;
        case peers::ProxyAuth::Ntlm:
            return WINHTTP_AUTH_SCHEME_NTLM;
    }
    return 0;
}

TEST_P(HttpProxyAuth, AProxyChallengeIsAnsweredWhenSentAgainWithProxyCredentials) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("proxied.bin", 50'000);
    peers::Squid squid(GetParam());
    ASSERT_TRUE(squid.Ok()) << squid.Error();

    // The proxy is named explicitly, so this test does not depend on proxy variables in the
    // environment.
    RequestOptions options;
    options.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    options.proxy = Wide(squid.ProxyUrl());
    const Exchange exchange = Open(nginx.HttpUrl("/files/proxied.bin"), options);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    ASSERT_EQ(StatusOf(exchange.Request()), 407u);
    const Offered offered = SchemesOf(exchange.Request());
    // Compared for equality, not masked: the proxy is set up with one scheme, and no other may be
    // reported.
    EXPECT_EQ(offered.supported, SchemeBitOf(GetParam()));
    EXPECT_EQ(offered.target, WINHTTP_AUTH_TARGET_PROXY);
    ReadBody(exchange.Request());

    // The target has to be the proxy; credentials set for the server are kept apart from these.
    ASSERT_EQ(SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_PROXY, SchemeBitOf(GetParam()), squid.User(),
                  squid.Password()),
        0u);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 50'000));
}

// The last argument turns each parameter into a readable suffix for the test name, such as Basic;
// GoogleTest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpProxyAuth,
    ::testing::Values(peers::ProxyAuth::Basic, peers::ProxyAuth::Digest, peers::ProxyAuth::Ntlm),
    [](const ::testing::TestParamInfo<peers::ProxyAuth>& tested) {
        return std::string(tested.param == peers::ProxyAuth::Basic    ? "Basic"
                           : tested.param == peers::ProxyAuth::Digest ? "Digest"
                                                                      : "Ntlm");
    });

TEST(HttpProxy, ATunnelRefusedWithAChallengeIsAnAnswerToAuthenticate) {
    ASSERT_TRUE(peers::SharedPki().Ok()) << peers::SharedPki().Error();
    // OpenSSL reads this variable to find its trusted certificates, so the server's test
    // certificate can be verified once the tunnel is up.
    ASSERT_EQ(setenv("SSL_CERT_FILE", peers::SharedPki().caCert.c_str(), 1), 0);
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("tunnel.bin", 40'000);
    peers::Squid squid(peers::ProxyAuth::Basic);
    ASSERT_TRUE(squid.Ok()) << squid.Error();

    RequestOptions options;
    options.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    options.proxy = Wide(squid.ProxyUrl());
    // An https URL through a proxy begins with a CONNECT request, so the proxy's 407 answers that
    // and the origin server is not reached yet.
    const Exchange exchange = Open(nginx.HttpsUrl(peers::Tls::Good, "/files/tunnel.bin"), options);
    // Must be 0: the refused tunnel has to come back as a readable 407 answer, since a connection
    // error would leave the caller nothing to authenticate against.
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    ASSERT_EQ(StatusOf(exchange.Request()), 407u);
    const Offered offered = SchemesOf(exchange.Request());
    EXPECT_EQ(offered.supported, WINHTTP_AUTH_SCHEME_BASIC);
    EXPECT_EQ(offered.target, WINHTTP_AUTH_TARGET_PROXY);
    EXPECT_EQ(ReadBody(exchange.Request()).error, 0u);

    ASSERT_EQ(SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, squid.User(),
                  squid.Password()),
        0u);
    // Opens the tunnel with the credentials and then fetches the file through it, all in one send.
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 40'000));
}

struct CutAfterChallengeCase {
    const char* name;
    bool proxy;  // the challenge comes from a proxy, answering the tunnel's CONNECT
    DWORD failure;
};

// libcurl answers a challenge itself when it has the credentials; should the next answer then
// break off inside its headers, that is a failure, not the challenge that came before it.
TEST(HttpAuth, AnAnswerCutShortAfterAChallengeLibcurlAnsweredIsAFailure) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    // As the proxy, the server is asked for a tunnel to itself, which never comes up.
    const std::string tunnelTarget = "127.0.0.1:" + std::to_string(server.Port());
    // The same cut gives different codes: in the server's answer it is an invalid response, but
    // while the tunnel is being set up there is no connection yet that could respond.
    const CutAfterChallengeCase cases[] = {
        {"the server's", false, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"the tunnel's", true, ERROR_WINHTTP_CONNECTION_ERROR},
    };
    for (const CutAfterChallengeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* asked = c.proxy ? "Proxy-Authorization" : "Authorization";
        const int status = c.proxy ? 407 : 401;
        // Digest, which libcurl cannot send before it is asked.
        const peers::Headers challenge{
            {c.proxy ? "Proxy-Authenticate" : "WWW-Authenticate", "Digest realm=\"files\", nonce=\"n\", qop=\"auth\""}};
        // A CONNECT request names host and port where others name a path, so the proxy case is
        // routed by that text.
        server.Route(c.proxy ? tunnelTarget : "/cut", [=](peers::Connection& connection) {
            // The first request has no credentials and gets the challenge; the second brings them
            // and gets the broken answer.
            if (!connection.Request().HasHeader(asked)) {
                connection.Respond(status, challenge, "denied");
                return;
            }
            // Stops in the middle of a header name, after a status line saying 200. The headers
            // never end, so neither this 200 nor the earlier challenge may be reported as the
            // result.
            connection.Send("HTTP/1.1 200 OK\r\nContent-Le");
            connection.Close();
        });
        // The server's list keeps growing over both cases, so only the difference is compared.
        const std::size_t before = server.Requests().size();
        RequestOptions options;
        if (c.proxy) {
            options.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            options.proxy = Wide(tunnelTarget);
        }
        const Exchange exchange = Open(c.proxy ? "https://" + tunnelTarget + "/cut" : server.Url("/cut"), options);
        // Set before the first send, so libcurl has them when the challenge arrives and does both
        // rounds within one Fetch.
        ASSERT_EQ(SetCredentials(exchange.Request(), c.proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER,
                      WINHTTP_AUTH_SCHEME_DIGEST, "alice", "secret"),
            0u);
        EXPECT_EQ(Fetch(exchange.Request()), c.failure);
        // One request without credentials and one with them; a third would mean the broken answer
        // was retried.
        EXPECT_EQ(server.Requests().size(), before + 2);
    }
}

// The answering side is recognised by its body: the origin sends "origin" and the proxy sends
// "proxy".
struct ProxyChoiceCase {
    const char* name;
    DWORD accessType;
    bool named;
    const char* answeredBy;
};

// The environment's proxy URL may carry credentials; once the proxy refused them, the ones
// set for it on the request are sent instead.
TEST(HttpProxy, CredentialsSetForTheEnvironmentsProxyWinOverThoseInItsUrl) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("proxied.bin", 30'000);
    peers::Squid squid(peers::ProxyAuth::Basic);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    // The URL carries credentials that the proxy refuses, so the first answer is a 407 even though
    // some were sent.
    ASSERT_EQ(setenv("http_proxy", ("http://wrong:guess@" + squid.ProxyUrl()).c_str(), 1), 0);
    // Both spellings are cleared because either could exempt the local test address and send the
    // request past the proxy.
    ASSERT_EQ(unsetenv("no_proxy"), 0);
    ASSERT_EQ(unsetenv("NO_PROXY"), 0);

    RequestOptions options;
    options.accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    const Exchange exchange = Open(nginx.HttpUrl("/files/proxied.bin"), options);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    ASSERT_EQ(StatusOf(exchange.Request()), 407u);
    ReadBody(exchange.Request());
    // From here the request has two sets of credentials for the proxy, and only these are
    // accepted, so a 200 shows which were sent.
    ASSERT_EQ(SetCredentials(exchange.Request(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, squid.User(),
                  squid.Password()),
        0u);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 30'000));
    // A variable left behind would send later requests in this process that use the default proxy
    // to a server that no longer runs.
    ASSERT_EQ(unsetenv("http_proxy"), 0);
}

TEST(HttpProxy, TheSessionsAccessTypeChoosesTheProxy) {
    peers::FaultServer origin;
    peers::FaultServer proxy;
    ASSERT_TRUE(origin.Ok() && proxy.Ok());
    origin.Route("/where", [](peers::Connection& connection) { connection.Respond(200, {}, "origin"); });
    // A request through a proxy names the whole URL.
    proxy.Route("http://", [](peers::Connection& connection) { connection.Respond(200, {}, "proxy"); });
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    // Stays set during all cases, so the one without a proxy shows that the access type overrides
    // the environment.
    ASSERT_EQ(setenv("http_proxy", ("http://" + proxyAddress).c_str(), 1), 0);
    ASSERT_EQ(unsetenv("no_proxy"), 0);
    ASSERT_EQ(unsetenv("NO_PROXY"), 0);

    const ProxyChoiceCase cases[] = {
        {"the environment's", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, false, "proxy"},
        {"none despite the environment", WINHTTP_ACCESS_TYPE_NO_PROXY, false, "origin"},
        {"the named one", WINHTTP_ACCESS_TYPE_NAMED_PROXY, true, "proxy"},
    };
    for (const ProxyChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestOptions options;
        options.accessType = c.accessType;
        // Gives the address as host and port without a scheme, unlike the URL in the environment
        // variable.
        if (c.named) options.proxy = Wide(proxyAddress);
        const Exchange exchange = Open(origin.Url("/where"), options);
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        // Both servers would answer with 200, so only the body tells which way the request went.
        EXPECT_EQ(ReadBody(exchange.Request()).bytes, c.answeredBy);
    }
}

}  // namespace
