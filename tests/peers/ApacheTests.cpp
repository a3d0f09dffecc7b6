/*
 * Checks with the curl command line that Apache and the Kerberos realm admit and refuse the right
 * clients. The fixture starts one realm and one Apache tied to it for the whole suite, and its
 * tests judge the status, headers and body that Curl() returns or the entries in Apache's access
 * log. That log is shared and keeps growing, so a test notes its length first and looks only at
 * what comes after. The last test uses a realm of its own and needs no Apache.
 */
#include "CurlClient.h"
#include "peers/Apache.h"
#include "peers/Kerberos.h"
#include "peers/PatternBytes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

namespace {

using namespace std::chrono_literals;

class ApachePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        realm = std::make_unique<peers::Kerberos>();
        apache = std::make_unique<peers::Apache>(realm.get());
        // A failed start is not reported here; SetUp does that for each test, with the error text.
        if (apache->Ok()) {
            for (const char* folder : {"basic", "digest", "negotiate", "open"}) {
                apache->PutFile(std::string(folder) + "/a.bin", std::uint64_t{5000});
            }
        }
    }
    static void TearDownTestSuite() {
        // Apache was given a plain pointer to the realm, so it has to go first.
        apache.reset();
        realm.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(realm->Ok()) << realm->Error();
        ASSERT_TRUE(apache->Ok()) << apache->Error();
    }

    static std::unique_ptr<peers::Kerberos> realm;
    static std::unique_ptr<peers::Apache> apache;
};

std::unique_ptr<peers::Kerberos> ApachePeer::realm;
std::unique_ptr<peers::Apache> ApachePeer::apache;

TEST_F(ApachePeer, PasswordLocationsAdmitOnlyTheRightCredentials) {
    const std::string right = std::string(peers::Apache::kUser) + ":" + peers::Apache::kPassword;
    const std::string wrong = std::string(peers::Apache::kUser) + ":not-it";
    struct Case {
        std::string path;
        std::vector<std::string> auth;
        int status;
        std::string challenge;  // parts of WWW-Authenticate on a 401
    };
    // Right credentials under the wrong scheme still give 401, because curl answers only a
    // challenge of the scheme it was told to use. The repeated /digest/a.bin rows each look for
    // another part of the same header. In the last row a 404 instead of a 401 shows that the login
    // itself succeeded.
    const Case cases[] = {
        {"/open/a.bin", {}, 200, {}},
        {"/basic/a.bin", {}, 401, "Basic realm=\"Tolvarn Basic\""},
        {"/basic/a.bin", {"--basic", "-u", right}, 200, {}},
        {"/basic/a.bin", {"--basic", "-u", wrong}, 401, {}},
        {"/basic/a.bin", {"--digest", "-u", right}, 401, "Basic"},
        {"/digest/a.bin", {}, 401, "Digest realm=\"Tolvarn Digest\""},
        {"/digest/a.bin", {}, 401, "algorithm=MD5"},
        {"/digest/a.bin", {}, 401, "qop=\"auth\""},
        {"/digest/a.bin", {"--digest", "-u", right}, 200, {}},
        {"/digest/a.bin", {"--digest", "-u", wrong}, 401, {}},
        {"/digest/a.bin", {"--basic", "-u", right}, 401, "Digest"},
        {"/digest/missing.bin", {"--digest", "-u", right}, 404, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.auth;
        args.push_back(apache->Url(c.path));
        const CurlResult r = Curl(args);
        const std::string label = c.path + (c.auth.empty() ? "" : " " + c.auth[0] + " " + c.auth.back());
        EXPECT_EQ(r.status, c.status) << label << ": " << r.output;
        if (c.status == 200) {
            EXPECT_TRUE(r.body == peers::PatternBytes(0, 5000)) << label;
        }
        if (!c.challenge.empty()) {
            EXPECT_NE(HeaderValue(r.headers, "WWW-Authenticate").find(c.challenge), std::string::npos)
                << label << ": " << r.headers;
        }
    }
}

TEST_F(ApachePeer, NegotiateAdmitsTheRealmsUserByTicket) {
    // curl requests a ticket for the HTTP service on the host named in the URL, so the host name
    // matters here.
    const std::string url = apache->LocalhostUrl("/negotiate/a.bin");
    const std::size_t before = apache->Accesses().size();
    const CurlResult none = Curl({url});
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(HeaderValue(none.headers, "WWW-Authenticate"), "Negotiate");

    // The empty user and password in "-u :" merely switch authentication on; the identity comes
    // from the ticket cache.
    const CurlResult ticket = Curl({"--negotiate", "-u", ":", url}, realm->Environment());
    EXPECT_EQ(ticket.status, 200) << ticket.output << ticket.headers;
    EXPECT_TRUE(ticket.body == peers::PatternBytes(0, 5000));

    peers::TempDir elsewhere;
    peers::Environment noTicket = realm->Environment();
    // This cache file is never created, so curl has the realm's configuration but no ticket to
    // offer.
    noTicket.emplace_back("KRB5CCNAME", "FILE:" + elsewhere.File("empty-cache"));
    const CurlResult without = Curl({"--negotiate", "-u", ":", url}, noTicket);
    EXPECT_EQ(without.status, 401) << without.output;

    // Three curl runs leave at least three entries. The one with a ticket may take an extra round
    // trip, so the count is a lower bound and the admitted request is searched for by its status.
    const auto accesses = apache->WaitForAccesses(before + 3, 10s);
    ASSERT_GE(accesses.size(), before + 3);
    const auto admitted = std::find_if(accesses.begin() + static_cast<std::ptrdiff_t>(before), accesses.end(),
        [](const auto& a) { return a.status == 200; });
    ASSERT_NE(admitted, accesses.end());
    EXPECT_EQ(admitted->user, std::string(peers::Kerberos::kUser) + "@" + peers::Kerberos::kRealm);
    EXPECT_EQ(admitted->uri, "/negotiate/a.bin");
}

TEST_F(ApachePeer, AccessLogNamesThePasswordUser) {
    const std::size_t before = apache->Accesses().size();
    Curl({"--digest", "-u", std::string(peers::Apache::kUser) + ":" + peers::Apache::kPassword,
        apache->Url("/digest/a.bin?q=1")});
    // Digest needs the server's nonce, so curl first asks without credentials. That gives exactly
    // two entries: a 401 with no user, then a 200 with the name.
    const auto accesses = apache->WaitForAccesses(before + 2, 10s);
    ASSERT_EQ(accesses.size(), before + 2) << "a challenge, then the answer";
    EXPECT_EQ(accesses[before].status, 401);
    EXPECT_EQ(accesses[before].user, "");
    EXPECT_EQ(accesses[before + 1].status, 200);
    EXPECT_EQ(accesses[before + 1].user, peers::Apache::kUser);
    EXPECT_EQ(accesses[before + 1].method, "GET");
    EXPECT_EQ(accesses[before + 1].uri, "/digest/a.bin?q=1");
}

TEST(KerberosRealm, KinitChecksThePassword) {
    peers::Kerberos realm;
    ASSERT_TRUE(realm.Ok()) << realm.Error();
    peers::TempDir dir;
    // A cache of its own ensures that klist reports the ticket this test obtained. The wrong
    // password is tried first, while no ticket exists yet.
    const std::string cache = "FILE:" + dir.File("cc");
    EXPECT_FALSE(realm.Kinit(peers::Kerberos::kUser, "wrong", cache));
    EXPECT_TRUE(realm.Kinit(peers::Kerberos::kUser, peers::Kerberos::kPassword, cache));
    peers::Environment env = realm.Environment();
    env.emplace_back("KRB5CCNAME", cache);
    const peers::RunResult list = peers::Run({"klist"}, std::chrono::seconds(20), env);
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("alice@TOLVARN.TEST"), std::string::npos) << list.output;
}

}  // namespace
