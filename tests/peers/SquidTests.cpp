/*
 * Starts a private squid in front of a local origin and drives it with curl to check who gets
 * through. The parameterised test covers plain HTTP once per authentication scheme, with a fault
 * server as origin. The tunnel test covers CONNECT to an nginx TLS server. Both judge the outcome
 * twice, first by what curl received and then by squid's access log, which has to be polled
 * because squid logs after it answers.
 */
#include "CurlClient.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/Pki.h"
#include "peers/Squid.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using peers::ProxyAuth;

struct SchemeCase {
    ProxyAuth scheme;
    const char* curlOption;
    const char* challenge;  // the start of the Proxy-Authenticate value
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, which
// would otherwise appear as raw bytes.
void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.curlOption; }

class SquidPeer : public ::testing::TestWithParam<SchemeCase> {};

// One instance per scheme serves every check, since each squid takes seconds to stop.
TEST_P(SquidPeer, AdmitsOnlyClientsAuthenticatedWithItsScheme) {
    const SchemeCase& c = GetParam();
    peers::FaultServer origin;
    ASSERT_TRUE(origin.Ok()) << origin.Error();
    origin.Route("/hello", [](peers::Connection& connection) { connection.Respond(200, {}, "hello via proxy\n"); });
    peers::Squid squid(c.scheme);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    const std::string right = squid.User() + ":" + squid.Password();
    const std::string url = origin.Url("/hello");

    const CurlResult none = Curl({"-x", squid.ProxyUrl(), url});
    EXPECT_EQ(none.status, 407);
    // rfind with position 0 can only match at the start, so this is a prefix test: 0 means the
    // value begins with the challenge, and parameters after it are ignored.
    EXPECT_EQ(HeaderValue(none.headers, "Proxy-Authenticate").rfind(c.challenge, 0), 0U) << none.headers;

    const CurlResult good = Curl({"-x", squid.ProxyUrl(), c.curlOption, "-U", right, url});
    EXPECT_EQ(good.status, 200) << good.output << good.headers;
    EXPECT_EQ(good.body, "hello via proxy\n");

    // Ntlm admits any credentials, so a wrong password there would get 200 and raise the origin's
    // count below to 2.
    if (c.scheme != ProxyAuth::Ntlm) {
        const CurlResult wrong = Curl({"-x", squid.ProxyUrl(), c.curlOption, "-U", squid.User() + ":wrong", url});
        EXPECT_EQ(wrong.status, 407);
    }
    // Checked after the wrong password too, so a refused request that leaked through would be
    // counted.
    EXPECT_EQ(origin.Requests().size(), 1U) << "only the authenticated request reached the origin";

    const auto accesses = squid.WaitForAccesses(3, 10s);
    // The log length depends on the scheme, since a challenge handshake adds 407 entries of its
    // own; hence a lower bound here and a search for the 200 below instead of a fixed index.
    ASSERT_GE(accesses.size(), 2U);
    EXPECT_EQ(accesses.front().status, 407);
    EXPECT_EQ(accesses.front().user, "");
    EXPECT_EQ(accesses.front().url, url);
    const auto admitted = std::find_if(accesses.begin(), accesses.end(), [](const auto& a) { return a.status == 200; });
    ASSERT_NE(admitted, accesses.end());
    EXPECT_EQ(admitted->method, "GET");
    // The NTLM helper reports the user with a domain around it.
    EXPECT_NE(admitted->user.find(squid.User()), std::string::npos) << admitted->user;
}

// The last argument turns the scheme into the test's suffix, as in
// Schemes/SquidPeer.<test>/Digest; GoogleTest needs these suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(Schemes, SquidPeer,
    ::testing::Values(SchemeCase{ProxyAuth::Basic, "--proxy-basic", "Basic realm=\"Tolvarn Proxy\""},
        SchemeCase{ProxyAuth::Digest, "--proxy-digest", "Digest realm=\"Tolvarn Proxy\""},
        SchemeCase{ProxyAuth::Ntlm, "--proxy-ntlm", "NTLM"}),
    [](const auto& param) { return peers::ProxyAuthName(param.param.scheme); });

TEST(SquidTunnel, ConnectNeedsCredentialsAndOtherCredentialsAreTheirOwn) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("tunnel.txt", std::string("through the tunnel\n"));
    peers::Squid squid(ProxyAuth::Basic, "someone", "other-secret");
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    const std::string url = nginx.HttpsUrl(peers::Tls::Good, "/files/tunnel.txt");
    const std::string ca = peers::SharedPki().caCert;

    // An https URL makes curl send CONNECT first. The refusal answers that CONNECT, so curl fails
    // with a non-zero exit code and the 407 is looked for in its output.
    const CurlResult refused = Curl({"--cacert", ca, "-x", squid.ProxyUrl(), url});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("407"), std::string::npos) << refused.output;

    const CurlResult defaults = Curl({"--cacert", ca, "-x", squid.ProxyUrl(), "-U", "proxyuser:proxypass", url});
    EXPECT_NE(defaults.exitCode, 0) << "the default credentials work on an instance with its own";

    const CurlResult tunnelled = Curl({"--cacert", ca, "-x", squid.ProxyUrl(), "-U", "someone:other-secret", url});
    EXPECT_EQ(tunnelled.exitCode, 0) << tunnelled.output;
    EXPECT_EQ(tunnelled.body, "through the tunnel\n");
    const auto accesses = squid.WaitForAccesses(3, 10s);
    // Basic needs no extra round trip, so three curl runs give exactly three entries and the last
    // is the admitted tunnel.
    ASSERT_EQ(accesses.size(), 3U);
    EXPECT_EQ(accesses.back().method, "CONNECT");
    EXPECT_EQ(accesses.back().url, "localhost:" + std::to_string(nginx.HttpsPort(peers::Tls::Good)));
    EXPECT_EQ(accesses.back().user, "someone");
}

}  // namespace
