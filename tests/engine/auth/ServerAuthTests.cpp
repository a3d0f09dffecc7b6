// Server authentication routes against a private Apache (Basic, Digest, and Negotiate over a
// throwaway Kerberos realm): pre-authentication, the 401 dispatch, the prompt hook, and the
// drained body of a challenge.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "AuthRoutes.h"
#include "ScopedEnvironment.h"
#include "WholeFiles.h"
#include "peers/Apache.h"
#include "peers/FaultServer.h"
#include "peers/Kerberos.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/engine/EngineStrings.h"

using namespace tolvarn2;

using namespace std::chrono_literals;
using peers::PatternBytes;

namespace {

// Checks how the engine answers a server's demand for credentials, from the hooks it calls to the
// bytes it sends. The ServerAuth fixture shares one Apache and one Kerberos realm among its tests,
// and RunRoutes plays a table of routes against a URL, comparing calls, errors, file and access
// log. The tests outside the fixture use a scripted fault server instead, because it exposes the
// raw headers and the number of connections. Both kinds of peer collect requests over several
// rows, so counts are taken before a download.
constexpr std::uint64_t kFileSize = 5000;

// The peers are static and live as long as the suite; the environment, the directory and the
// target belong to a single test.
class ServerAuth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        realm = std::make_unique<peers::Kerberos>();
        // Apache is handed a plain pointer to the realm, so the realm is made first and, in
        // TearDownTestSuite, released last.
        apache = std::make_unique<peers::Apache>(realm.get());
        // A peer that did not start is reported by SetUp, so the files are simply skipped here.
        if (apache->Ok()) {
            for (const char* folder : {"basic", "digest", "negotiate"}) {
                apache->PutFile(std::string(folder) + "/a.bin", kFileSize);
            }
        }
    }
    static void TearDownTestSuite() {
        apache.reset();
        realm.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(realm->Ok()) << realm->Error();
        ASSERT_TRUE(apache->Ok()) << apache->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        // Assigned after the check, so the path comes from a directory known to exist.
        target = dir.File("target.bin");
    }

    // Runs every row against url; on success the file is whole and Apache saw the user.
    void RunRoutes(const std::string& url, const std::vector<RouteCase>& cases) {
        // Rows share the target path and Apache's log. The old file is removed first, so a file
        // left by an earlier success can't pass for this row's result, and before marks the log
        // entries that are new.
        for (const RouteCase& c : cases) {
            SCOPED_TRACE(c.name);
            ::unlink(target.c_str());
            const std::size_t before = apache->Accesses().size();
            RecordingDownloader d;
            d.m_url = url.c_str();
            d.m_targetPath = target.c_str();
            Configure(d, Kind::Server, c, peers::Apache::kUser, peers::Apache::kPassword);
            EXPECT_EQ(d.Download(), c.succeeds) << FirstError(d);
            EXPECT_EQ(AuthCalls(d, {Kind::Server}), c.calls);
            EXPECT_EQ(d.errors, c.errors);
            ExpectSecretNeverShown(d, peers::Apache::kPassword);
            if (c.succeeds) {
                EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
                const auto accesses = WaitForGrantedAccess(*apache, before);
                // Stops before back() could read an entry from an earlier row.
                ASSERT_GT(accesses.size(), before);
                EXPECT_EQ(accesses.back().status, 200);
                // Only the start has to match, since a Kerberos login can be logged with its realm
                // after the user name.
                EXPECT_EQ(accesses.back().user.rfind(peers::Apache::kUser, 0), 0u) << accesses.back().user;
            } else {
                EXPECT_FALSE(PathExists(target));
            }
        }
    }

    static std::unique_ptr<peers::Kerberos> realm;
    static std::unique_ptr<peers::Apache> apache;
    ScopedEnvironment environment{NoProxyVariables()};
    peers::TempDir dir;
    std::string target;
};

std::unique_ptr<peers::Kerberos> ServerAuth::realm;
std::unique_ptr<peers::Apache> ServerAuth::apache;

// The routes of a password scheme s, whose challenge offers s alone.
std::vector<RouteCase> PasswordRoutes(DWORD s) {
    const KindCalls c(Kind::Server, s);
    std::vector<RouteCase> routes = SharedPasswordRoutes(c, "server");
    // Right credentials can still fail: in the first row the default pre-authentication sets them
    // for a scheme the challenge doesn't offer, and they are not set again, so choose is followed
    // by the status. In the second they are set after the challenge, refused, and reported on the
    // next one. The refusing prompt ends the route at once, with an abort report and no second
    // send.
    routes.insert(
        routes.end(), {
                          {.name = "default pre-authentication without a prompt reports the status",
                              .preauth = true,
                              .user = "right",
                              .password = "right",
                              .calls = {c.setDefault, c.choose, c.status},
                              .errors = {c.refused}},
                          {.name = "wrong password ends with the status",
                              .user = "right",
                              .password = "wrong",
                              .calls = {c.choose, c.set, c.choose, c.status},
                              .errors = {c.refused}},
                          // The flag was set before the first send, so a name stored by the hook is not applied.
                          {.name = "prompt after pre-authentication is asked again",
                              .preauth = true,
                              .promptFlag = true,
                              .prompt = Prompt::FillIn,
                              .calls = {c.setDefault, c.choose, c.prompt, c.choose, c.prompt}},
                          {.name = "prompt that refuses with a code reports it",
                              .promptFlag = true,
                              .prompt = Prompt::Refuse,
                              .calls = {c.choose, c.prompt, "OnWinHttpError:" + std::to_string(engine::IDS_ABORTING)},
                              .errors = {"Aborting transfer"}},
                      });
    return routes;
}

TEST_F(ServerAuth, BasicRoutes) { RunRoutes(apache->Url("/basic/a.bin"), PasswordRoutes(WINHTTP_AUTH_SCHEME_BASIC)); }

// Same table as for Basic; the folder in the URL decides which challenge Apache sends, and the
// scheme passed in has to agree with it.
TEST_F(ServerAuth, DigestRoutes) {
    RunRoutes(apache->Url("/digest/a.bin"), PasswordRoutes(WINHTTP_AUTH_SCHEME_DIGEST));
}

TEST_F(ServerAuth, BasicPreAuthenticationSendsCredentialsWithTheFirstRequest) {
    const std::size_t before = apache->Accesses().size();
    RecordingDownloader d;
    d.m_url = apache->Url("/basic/a.bin").c_str();
    d.m_targetPath = target.c_str();
    d.m_serverPreauthScheme = WINHTTP_AUTH_SCHEME_BASIC;
    d.m_serverUserName = peers::Apache::kUser;
    d.m_serverPassword = peers::Apache::kPassword;
    ASSERT_TRUE(d.Download()) << FirstError(d);
    // The log is polled for up to ten seconds, since an entry can appear after the client already
    // has its response.
    const auto accesses = apache->WaitForAccesses(before + 1, 10s);
    ASSERT_GT(accesses.size(), before);
    // Reads the first new entry, not the last: with a challenge in between, this one would be 401
    // and the retry 200.
    EXPECT_EQ(accesses[before].status, 200) << "the first request was challenged";
}

TEST_F(ServerAuth, NegotiateRoutes) {
    // The realm's variables hold for this test alone and are in place before the first download.
    ScopedEnvironment kerberos(Setting(realm->Environment()));
    const DWORD s = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    const std::string choose = Call("ChooseAuthScheme", s);
    const std::string set = Call("SetServerCredentials", s);
    const std::string status = "OnHttpStatusError:" + std::to_string(engine::IDS_HTTP_STATUS_ERROR) + ":401";
    // The URL uses localhost because Kerberos tickets are issued for a service on a named host.
    // The rows give no password, as the ticket replaces it, but a user name is still needed: in
    // the last row the set hook runs, yet the request ends with 401 although the ticket is there.
    RunRoutes(apache->LocalhostUrl("/negotiate/a.bin"),
        {
            {.name = "default pre-authentication with the ticket",
                .preauth = true,
                .user = "right",
                .succeeds = true,
                .calls = {set}},
            {.name = "challenge answered with the ticket", .user = "right", .succeeds = true, .calls = {choose, set}},
            {.name = "no user name sets nothing",
                .preauth = true,
                .calls = {set, choose, status},
                .errors = {HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 401).str()}},
        });
}

TEST_F(ServerAuth, NegotiateWithoutATicketEndsWithTheStatus) {
    ScopedEnvironment kerberos(Setting(realm->Environment()));
    peers::TempDir empty;
    // Names a cache file that is not created, so no ticket can be found. It is declared after the
    // realm's variables in order to override them, and it is undone before them.
    ScopedEnvironment noTicket({{"KRB5CCNAME", "FILE:" + empty.File("cc")}});
    const DWORD s = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    RunRoutes(apache->LocalhostUrl("/negotiate/a.bin"),
        {{.name = "no ticket",
            .preauth = true,
            .user = "right",
            .calls = {Call("SetServerCredentials", s), Call("ChooseAuthScheme", s),
                "OnHttpStatusError:" + std::to_string(engine::IDS_HTTP_STATUS_ERROR) + ":401"},
            .errors = {HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 401).str()}}});
}

// More than the client buffers, so a body left unread would cost the connection.
const std::string& LargeChallengeBody() {
    // 3 MiB, or 3145728 bytes, built on the first call and then reused for both challenges.
    static const std::string body = PatternBytes(0, 3 * 1024 * 1024);
    return body;
}

// The fault server sees the bytes themselves: Basic sends exactly what it was given, and
// Passport, which nothing here speaks, is taken and never sent.
TEST(ServerCredentials, BytesGivenAreBytesSentAndPassportSendsNothing) {
    ScopedEnvironment environment(NoProxyVariables());
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/basic", [](peers::Connection& c) {
        // Compares the complete header. The same name and password encoded as UTF-8 would give
        // different Base64 and draw the 401 below.
        if (c.Request().Header("Authorization") == "Basic avxyZ2VuOnDkc3M=") {  // "j\xFCrgen:p\xE4ss"
            c.Respond(200, {}, "granted\n");
        } else {
            c.Respond(401, {{"WWW-Authenticate", "Basic realm=\"bytes\""}}, "denied\n");
        }
    });
    // Doesn't challenge, so whatever a request carries here was sent by the client unasked.
    server.Route("/open", [](peers::Connection& c) { c.Respond(200, {}, "open\n"); });
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    struct Case {
        const char* name;
        const char* path;
        DWORD preauthScheme;
        std::string body;
        // The length counts too: one element means one request, so a row also fails if a challenge
        // and a retry took place. An empty string stands for a request without the header.
        std::vector<std::string> authorizations;  // what each request carried
    };
    const Case cases[] = {
        {"Latin-1 sent up front", "/basic", WINHTTP_AUTH_SCHEME_BASIC, "granted\n", {"Basic avxyZ2VuOnDkc3M="}},
        {"Passport up front, no challenge", "/open", WINHTTP_AUTH_SCHEME_PASSPORT, "open\n", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.Requests().size();
        RecordingDownloader d;
        d.m_url = server.Url(c.path).c_str();
        d.m_targetPath = dir.File("target.bin").c_str();
        d.m_serverPreauthScheme = c.preauthScheme;
        d.m_serverUserName = "j\xFCrgen";
        d.m_serverPassword = "p\xE4ss";
        ASSERT_TRUE(d.Download()) << FirstError(d);
        EXPECT_EQ(ReadWholeFile(d.m_targetPath.str()), c.body);
        const std::vector<peers::HttpRequest> requests = server.Requests();
        std::vector<std::string> authorizations;
        // The server keeps the requests of earlier rows, so collecting starts at the count taken
        // before this download.
        for (std::size_t i = before; i < requests.size(); ++i) {
            authorizations.push_back(requests[i].Header("Authorization"));
        }
        EXPECT_EQ(authorizations, c.authorizations);
    }

    // A refusal of the credentials is reported with the code's text, not its number.
    RecordingDownloader refused;
    refused.m_url = server.Url("/open").c_str();
    refused.m_targetPath = dir.File("refused.bin").c_str();
    // Two scheme flags joined together, where setting credentials takes a single scheme. The set
    // call is refused as an invalid parameter, and the download ends with that one report.
    refused.m_serverPreauthScheme = WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST;
    refused.m_serverUserName = "user";
    EXPECT_FALSE(refused.Download());
    EXPECT_EQ(refused.errors, (std::vector<std::string>{"An error occurred while attempting to download the file, "
                                                        "Error:A parameter is not valid"}));
}

// Shows connection reuse by counting. The first send is refused with a 3 MiB body and the second
// is granted; if the body was read to its end, both fit on one connection. The same server plays
// the origin for the 401 and the proxy for the 407.
TEST(ChallengeBody, IsDrainedSoTheConnectionServesTheNextSend) {
    ScopedEnvironment environment(NoProxyVariables());
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    // The .invalid domain is reserved and doesn't resolve, so this download can succeed only if
    // the request is handed to the proxy.
    const std::string origin = "http://origin.invalid/drain";
    server.Route("/drain", [](peers::Connection& c) {
        if (!c.Request().HasHeader("Authorization")) {
            c.Respond(401, {{"WWW-Authenticate", "Basic realm=\"drain\""}}, LargeChallengeBody());
        } else {
            c.Respond(200, {}, "granted\n");
        }
    });
    // As a proxy it sees the absolute form of the URL.
    server.Route(origin, [](peers::Connection& c) {
        // Mirrors the route above with the proxy's status and headers: refused without
        // credentials, granted with them.
        if (!c.Request().HasHeader("Proxy-Authorization")) {
            c.Respond(407, {{"Proxy-Authenticate", "Basic realm=\"drain\""}}, LargeChallengeBody());
        } else {
            c.Respond(200, {}, "granted\n");
        }
    });
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    for (const Kind kind : {Kind::Server, Kind::Proxy}) {
        SCOPED_TRACE(kind == Kind::Server ? "401" : "407");
        const std::size_t connections = server.ConnectionCount();
        const std::size_t requests = server.Requests().size();
        RecordingDownloader d;
        d.m_targetPath = dir.File(kind == Kind::Server ? "server.bin" : "proxy.bin").c_str();
        if (kind == Kind::Server) {
            d.m_url = server.Url("/drain").c_str();
            // Without pre-authentication the first send carries no credentials and is sure to draw
            // the challenge with its large body.
            d.m_useServerPreauth = false;
            d.m_serverUserName = "user";
            d.m_serverPassword = "password";
        } else {
            d.m_url = origin.c_str();
            d.m_connectionType = ConnectionType::NamedProxy;
            // The fault server's own port, which makes it the proxy for this pass.
            d.m_proxyServer = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
            d.m_useProxyPreauth = false;
            d.m_proxyUserName = "user";
            d.m_proxyPassword = "password";
        }
        ASSERT_TRUE(d.Download()) << FirstError(d);
        EXPECT_EQ(ReadWholeFile(d.m_targetPath.str()), "granted\n");
        // Exactly two: the challenged send and the one that answers it.
        EXPECT_EQ(server.Requests().size(), requests + 2);
        // A proxy connection is never reused under other proxy credentials, so only the
        // server's challenge can show the drained body serving the next send.
        if (kind == Kind::Server) {
            // Two requests but one new connection. Had the body been left unread, the retry would
            // have needed a connection of its own and the count would have risen by two.
            EXPECT_EQ(server.ConnectionCount(), connections + 1);
        }
    }
}

}  // namespace
