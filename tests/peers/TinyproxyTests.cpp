/*
 * Runs a private tinyproxy between curl and a local origin and checks how it answers missing,
 * wrong and right Basic credentials. A second test checks that unusable credentials are reported
 * through Ok() on construction.
 */
#include "CurlClient.h"
#include "peers/FaultServer.h"
#include "peers/Tinyproxy.h"

#include <gtest/gtest.h>

namespace {

TEST(TinyproxyPeer, BasicCredentialsDecideAndAWrongPasswordGets401) {
    peers::FaultServer origin;
    ASSERT_TRUE(origin.Ok()) << origin.Error();
    origin.Route("/hello", [](peers::Connection& c) { c.Respond(200, {}, "hello via tinyproxy\n"); });
    peers::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ok()) << proxy.Error();
    const std::string url = origin.Url("/hello");

    const CurlResult none = Curl({"-x", proxy.ProxyUrl(), url});
    EXPECT_EQ(none.status, 407);
    EXPECT_EQ(HeaderValue(none.headers, "Proxy-Authenticate").rfind("Basic", 0), 0U) << none.headers;

    const CurlResult wrong = Curl({"-x", proxy.ProxyUrl(), "-U", proxy.User() + ":wrong", url});
    // Unlike missing credentials, wrong ones get an origin-style 401 with WWW-Authenticate, so a
    // client cannot rely on 407 alone to spot a proxy refusal.
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(HeaderValue(wrong.headers, "WWW-Authenticate").rfind("Basic", 0), 0U) << wrong.headers;
    EXPECT_EQ(HeaderValue(wrong.headers, "Proxy-Authenticate"), "");

    const CurlResult good = Curl({"-x", proxy.ProxyUrl(), "-U", proxy.User() + ":" + proxy.Password(), url});
    EXPECT_EQ(good.status, 200) << good.output;
    EXPECT_EQ(good.body, "hello via tinyproxy\n");
    EXPECT_EQ(origin.Requests().size(), 1U) << "only the authenticated request reached the origin";
}

// Each case has one bad value: a space in the user, a quote in the password, an empty password.
TEST(TinyproxyPeer, RefusesCredentialsItCannotWriteIntoItsConfig) {
    EXPECT_FALSE(peers::Tinyproxy("two words", "x").Ok());
    EXPECT_FALSE(peers::Tinyproxy("user", "quo\"te").Ok());
    EXPECT_FALSE(peers::Tinyproxy("user", "").Ok());
}

}  // namespace
