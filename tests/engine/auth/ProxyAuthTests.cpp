// Proxy authentication routes against private squid instances (Basic, Digest, NTLM), for
// plain requests and for HTTPS through the tunnel; tinyproxy, which refuses a wrong
// password with 401; and a proxy and a server that both challenge.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "AuthRoutes.h"
#include "ScopedEnvironment.h"
#include "WholeFiles.h"
#include "peers/Apache.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Squid.h"
#include "peers/TempDir.h"
#include "peers/Tinyproxy.h"
#include "tolvarn2/engine/EngineStrings.h"

using namespace tolvarn2;

using namespace std::chrono_literals;
using peers::PatternBytes;
using peers::ProxyAuth;

namespace {

// Walks downloads from a private nginx or Apache through proxies that demand credentials, and
// compares the recorded hook calls, error reports and target file with a table of expected routes.
// SquidAuth repeats its tests for each scheme, while OtherProxies covers a proxy that answers with
// 401 and a chain in which proxy and server both challenge. ProxyAuthBase gives both fixtures the
// nginx, a clean environment and the target path. Peers keep their logs across rows, so a log size
// taken before a download marks where the new entries begin.
constexpr std::uint64_t kFileSize = 5000;

// Not derived from ::testing::Test, because SquidAuth brings that base in through TestWithParam
// and OtherProxies directly; deriving here as well would give them two.
class ProxyAuthBase {
protected:
    static void StartOrigin() {
        nginx = std::make_unique<peers::Nginx>();
        // A failed start is not reported here; SetUp asserts Ok() before a test body runs.
        if (nginx->Ok()) nginx->PutFile("a.bin", kFileSize);
    }

    // Sets the address and route but no credentials; callers add those through Configure or by
    // hand.
    void PrepareDownloader(RecordingDownloader& d, const std::string& url, const std::string& proxy) const {
        d.m_url = url.c_str();
        d.m_targetPath = target.c_str();
        d.m_connectionType = ConnectionType::NamedProxy;
        d.m_proxyServer = proxy.c_str();
    }

    // One instance for a whole suite. Both fixtures use this same pointer, which works because
    // each suite fills it at its start and resets it at its end, and suites run one after another.
    static std::unique_ptr<peers::Nginx> nginx;
    ScopedEnvironment environment{NoProxyTrustingTestAuthority()};
    peers::TempDir dir;
    // Its initializer calls dir, so dir has to stay declared above it.
    std::string target = dir.File("target.bin");
};

std::unique_ptr<peers::Nginx> ProxyAuthBase::nginx;

struct SchemeCase {
    ProxyAuth peer;
    DWORD scheme;
    // When false, the wrong-password rows are left out of the route table and the exact user name
    // is not compared.
    bool refusesWrongPassword;
};

// googletest finds this by argument-dependent lookup and prints the scheme number for the
// parameter instead of a dump of its bytes.
void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.scheme; }

class SquidAuth : public ProxyAuthBase, public ::testing::TestWithParam<SchemeCase> {
protected:
    static void SetUpTestSuite() { StartOrigin(); }
    static void TearDownTestSuite() { nginx.reset(); }
    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }
};

// The routes of a proxy that offers scheme s alone.
std::vector<RouteCase> ProxyRoutes(DWORD s, bool refusesWrongPassword) {
    // Builds the expected call strings for this kind and scheme, so the rows below differ in
    // credentials and order but not in spelling.
    const KindCalls c(Kind::Proxy, s);
    std::vector<RouteCase> routes = SharedPasswordRoutes(c, "proxy");
    if (refusesWrongPassword) {
        // The first challenge makes the engine choose the scheme and set the credentials. When
        // they are refused, the second challenge leads to another choose but no second set, and
        // the status ends the download with one report.
        routes.push_back({.name = "wrong password ends with the status",
            .user = "right",
            .password = "wrong",
            .calls = {c.choose, c.set, c.choose, c.status},
            .errors = {c.refused}});
        // Same path up to the second choose; then the prompt hook takes the place of the status
        // call, and no error is recorded.
        routes.push_back({.name = "wrong password with the base prompt hook",
            .user = "right",
            .password = "wrong",
            .promptFlag = true,
            .calls = {c.choose, c.set, c.choose, c.prompt}});
    }
    return routes;
}

// One squid per scheme walks every route, plain and through the tunnel.
TEST_P(SquidAuth, Routes) {
    const SchemeCase& scheme = GetParam();
    // Serves all rows and both URL forms, which is why each row takes its own log size below.
    peers::Squid squid(scheme.peer);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    for (const bool https : {false, true}) {
        const std::string url =
            https ? nginx->HttpsUrl(peers::Tls::Good, "/files/a.bin") : nginx->HttpUrl("/files/a.bin");
        for (const RouteCase& c : ProxyRoutes(scheme.scheme, scheme.refusesWrongPassword)) {
            SCOPED_TRACE(c.name + (https ? " (https)" : " (http)"));
            ::unlink(target.c_str());
            const std::size_t before = squid.Accesses().size();
            RecordingDownloader d;
            PrepareDownloader(d, url, squid.ProxyUrl());
            Configure(d, Kind::Proxy, c, squid.User(), squid.Password());
            EXPECT_EQ(d.Download(), c.succeeds) << FirstError(d);
            EXPECT_EQ(AuthCalls(d, {Kind::Proxy}), c.calls);
            EXPECT_EQ(d.errors, c.errors);
            ExpectSecretNeverShown(d, squid.Password());
            if (!c.succeeds) {
                EXPECT_FALSE(PathExists(target));
                // The checks below need a granted request, which a failed route doesn't have.
                continue;
            }
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
            const auto accesses = WaitForGrantedAccess(squid, before);
            // Guards the back() calls: without a new entry they would read an earlier row's
            // request, or an empty list.
            ASSERT_GT(accesses.size(), before);
            EXPECT_EQ(accesses.back().method, https ? "CONNECT" : "GET");
            // For a tunnel squid knows just the host and port of the CONNECT, not the path inside
            // it. So the https rows expect localhost and the port, the plain rows the complete
            // URL.
            EXPECT_EQ(
                accesses.back().url, https ? "localhost:" + std::to_string(nginx->HttpsPort(peers::Tls::Good)) : url);
            EXPECT_EQ(accesses.back().status, 200);
            EXPECT_NE(accesses.back().user.find(squid.User()), std::string::npos) << accesses.back().user;
        }
    }
}

// Latin-1 is no UTF-8: the bytes must reach the proxy as they are, not as U+FFFD.
TEST_P(SquidAuth, CredentialsThatAreNotUtf8KeepTheirBytes) {
    const SchemeCase& scheme = GetParam();
    // The hex escape ends before r, which is no hex digit, so the name holds the single byte FC.
    // On its own that byte is malformed UTF-8; a conversion that replaced it would send EF BF BD
    // and no longer match the user squid was given.
    const std::string user = "j\xFCrgen";
    peers::Squid squid(scheme.peer, user, "p\xE4ss\xF6rd");
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    // Credentials can leave by two paths, with the first send or after a 407, and the bytes have
    // to survive both.
    for (const bool preauth : {true, false}) {
        SCOPED_TRACE(preauth ? "pre-authentication" : "challenge answered");
        ::unlink(target.c_str());
        const std::size_t before = squid.Accesses().size();
        RecordingDownloader d;
        PrepareDownloader(d, nginx->HttpUrl("/files/a.bin"), squid.ProxyUrl());
        d.m_proxyUserName = user.c_str();
        d.m_proxyPassword = squid.Password().c_str();
        d.m_useProxyPreauth = preauth;
        d.m_proxyPreauthScheme = scheme.scheme;
        // With the prompt off, success has to come from the credentials set above.
        d.m_promptProxyDetails = false;
        EXPECT_TRUE(d.Download()) << FirstError(d);
        EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
        const auto accesses = WaitForGrantedAccess(squid, before);
        ASSERT_GT(accesses.size(), before);
        // The NTLM helper takes any credentials and logs no user name we could compare.
        if (scheme.refusesWrongPassword) {
            // Compared as a whole rather than searched for, so one changed byte in the name fails
            // the test.
            EXPECT_EQ(accesses.back().user, user);
        }
    }
}

// The last argument names each instance after its scheme. googletest requires these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, SquidAuth,
    ::testing::Values(SchemeCase{ProxyAuth::Basic, WINHTTP_AUTH_SCHEME_BASIC, true},
        SchemeCase{ProxyAuth::Digest, WINHTTP_AUTH_SCHEME_DIGEST, true},
        // The NTLM helper takes any password.
        SchemeCase{ProxyAuth::Ntlm, WINHTTP_AUTH_SCHEME_NTLM, false}),
    [](const auto& param) { return peers::ProxyAuthName(param.param.peer); });

// Shares the nginx between tests, while each test starts the proxy it needs in its own body.
class OtherProxies : public ProxyAuthBase, public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOrigin(); }
    static void TearDownTestSuite() { nginx.reset(); }
    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }
};

// tinyproxy answers a wrong password with 401: the engine takes it for the server's
// challenge, which it has no answer for, and ends.
TEST_F(OtherProxies, TinyproxyWrongPasswordEndsAsTheServersStatus) {
    peers::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ok()) << proxy.Error();
    // Configure is called for the proxy kind, so the server's prompt flag travels beside the route
    // and is set separately in the loop.
    struct Case {
        RouteCase route;
        bool serverPrompt;
    };
    const std::string choose = Call("ChooseProxyAuthScheme", WINHTTP_AUTH_SCHEME_BASIC);
    const std::string chooseServer = Call("ChooseAuthScheme", WINHTTP_AUTH_SCHEME_BASIC);
    const std::string set = Call("SetProxyCredentials", WINHTTP_AUTH_SCHEME_BASIC);
    // No server user is given and server pre-authentication is left at its default, so this call
    // with Negotiate is expected in all four routes.
    const std::string setServer = Call("SetServerCredentials", WINHTTP_AUTH_SCHEME_NEGOTIATE);
    // Trace of the wrong password: setServer comes before the first send; the 407 brings choose,
    // chooseServer and set; the 401 after the retry brings chooseServer alone. Then serverPrompt
    // decides between the status report, which adds one error, and PromptForCredentials, which
    // adds none.
    const Case cases[] = {
        {{.name = "pre-authentication",
             .preauth = true,
             .preauthScheme = WINHTTP_AUTH_SCHEME_BASIC,
             .user = "right",
             .password = "right",
             .succeeds = true,
             .calls = {set, setServer}},
            false},
        {{.name = "challenge answered",
             .user = "right",
             .password = "right",
             .succeeds = true,
             .calls = {setServer, choose, chooseServer, set}},
            false},
        {{.name = "wrong password without the server prompt",
             .user = "right",
             .password = "wrong",
             .calls = {setServer, choose, chooseServer, set, chooseServer,
                 "OnHttpStatusError:" + std::to_string(engine::IDS_HTTP_STATUS_ERROR) + ":401"},
             .errors = {HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 401).str()}},
            false},
        {{.name = "wrong password with the base prompt hook",
             .user = "right",
             .password = "wrong",
             .calls = {setServer, choose, chooseServer, set, chooseServer, "PromptForCredentials"}},
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.name);
        ::unlink(target.c_str());
        RecordingDownloader d;
        PrepareDownloader(d, nginx->HttpUrl("/files/a.bin"), proxy.ProxyUrl());
        d.m_promptServerDetails = c.serverPrompt;
        Configure(d, Kind::Proxy, c.route, proxy.User(), proxy.Password());
        EXPECT_EQ(d.Download(), c.route.succeeds) << FirstError(d);
        // Both kinds are asked for, because the 401 shows up among the server's calls although the
        // proxy sent it.
        EXPECT_EQ(AuthCalls(d, {Kind::Proxy, Kind::Server}), c.route.calls);
        EXPECT_EQ(d.errors, c.route.errors);
        ExpectSecretNeverShown(d, proxy.Password());
        EXPECT_EQ(PathExists(target), c.route.succeeds);
        if (c.route.succeeds) {
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
        }
    }
}

// The proxy's challenge comes first and is answered first; then the server's.
TEST_F(OtherProxies, ProxyChallengeIsAnsweredBeforeTheServers) {
    peers::Squid squid(ProxyAuth::Digest);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    peers::Apache apache;
    ASSERT_TRUE(apache.Ok()) << apache.Error();
    apache.PutFile("basic/a.bin", kFileSize);
    const DWORD digest = WINHTTP_AUTH_SCHEME_DIGEST;
    const DWORD basic = WINHTTP_AUTH_SCHEME_BASIC;
    struct Case {
        const char* name;
        bool preauth;
        bool proxyUser;
        bool succeeds;
        std::vector<std::string> calls;
        std::vector<std::string> errors;
    };
    // A 407 asks both choose hooks, so the proxy's Digest shows up under ChooseAuthScheme too; the
    // server's 401 asks that hook alone, this time with Basic. With both sides pre-authenticated,
    // neither challenge happens and two set calls remain.
    const Case cases[] = {
        {"both challenged", false, true, true,
            {Call("ChooseProxyAuthScheme", digest), Call("ChooseAuthScheme", digest),
                Call("SetProxyCredentials", digest), Call("ChooseAuthScheme", basic),
                Call("SetServerCredentials", basic)},
            {}},
        {"both pre-authenticated", true, true, true,
            {Call("SetProxyCredentials", digest), Call("SetServerCredentials", basic)}, {}},
        {"no proxy user: the server is never reached", false, false, false,
            {Call("ChooseProxyAuthScheme", digest), Call("ChooseAuthScheme", digest),
                "OnHttpStatusError:" + std::to_string(engine::IDS_HTTP_STATUS_ERROR) + ":407"},
            {HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 407).str()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(target.c_str());
        const std::size_t before = apache.Accesses().size();
        RecordingDownloader d;
        PrepareDownloader(d, apache.Url("/basic/a.bin"), squid.ProxyUrl());
        // One flag drives both sides, so a row is either fully pre-authenticated or fully
        // challenged.
        d.m_useProxyPreauth = d.m_useServerPreauth = c.preauth;
        d.m_proxyPreauthScheme = digest;
        d.m_serverPreauthScheme = basic;
        // Without a proxy user the 407 stays unanswered, and the server's valid credentials below
        // must not be tried in its place.
        if (c.proxyUser) {
            d.m_proxyUserName = squid.User().c_str();
            d.m_proxyPassword = squid.Password().c_str();
        }
        d.m_serverUserName = peers::Apache::kUser;
        d.m_serverPassword = peers::Apache::kPassword;
        // With both prompts off, an unanswered challenge ends in the status report instead of a
        // call to the prompt hook.
        d.m_promptProxyDetails = d.m_promptServerDetails = false;
        EXPECT_EQ(d.Download(), c.succeeds) << FirstError(d);
        EXPECT_EQ(AuthCalls(d, {Kind::Proxy, Kind::Server}), c.calls);
        EXPECT_EQ(d.errors, c.errors);
        if (c.succeeds) {
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
            const auto accesses = WaitForGrantedAccess(apache, before);
            ASSERT_GT(accesses.size(), before);
            EXPECT_EQ(accesses.back().status, 200);
            // Apache must log the server's user, which shows the two sets of credentials were not
            // mixed up on the way.
            EXPECT_EQ(accesses.back().user, peers::Apache::kUser);
        } else {
            // An unchanged log proves the request stopped at the proxy.
            EXPECT_EQ(apache.Accesses().size(), before);
        }
    }
}

}  // namespace
