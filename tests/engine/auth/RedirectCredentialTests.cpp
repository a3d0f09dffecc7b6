// Server credentials follow a redirect on the same host and never to another one, as a
// private nginx's access log shows.
#include <gtest/gtest.h>

#include "AuthRoutes.h"
#include "ScopedEnvironment.h"
#include "WholeFiles.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/TempDir.h"

using peers::PatternBytes;
using peers::Tls;

namespace {

TEST(RedirectCredentials, StayWithTheHostTheyWereGivenFor) {
    ScopedEnvironment environment(NoProxyTrustingTestAuthority());
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("a.bin", std::uint64_t{3000});
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string target = dir.File("target.bin");
    const std::string http = "127.0.0.1:" + std::to_string(nginx.HttpPort());
    const std::string https = "localhost:" + std::to_string(nginx.HttpsPort(Tls::Good));
    // Same port as the https address above, so the name is the only difference between the two
    // hops.
    const std::string httpsOther = "127.0.0.1:" + std::to_string(nginx.HttpsPort(Tls::Good));
    struct Hop {
        std::string host;
        std::string uri;
        bool authorization;
    };
    struct Case {
        const char* name;
        std::string url;
        std::string body;
        std::vector<Hop> hops;
    };
    // The bodies tell the end points apart: /cross/a.bin leads to the 3000-byte a.bin, /redirect/1
    // to a file of 4096 bytes.
    const Case cases[] = {
        {"to another host name", nginx.HttpUrl("/cross/a.bin"), PatternBytes(0, 3000),
            {{http, "/cross/a.bin", true}, {"localhost:" + std::to_string(nginx.HttpPort()), "/files/a.bin", false}}},
        {"to another host name over https", nginx.HttpsUrl(Tls::Good, "/cross/a.bin"), PatternBytes(0, 3000),
            {{https, "/cross/a.bin", true}, {httpsOther, "/files/a.bin", false}}},
        {"on the same host", nginx.HttpUrl("/redirect/1"), PatternBytes(0, 4096),
            {{http, "/redirect/1", true}, {http, "/files/redirected.bin", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = nginx.Accesses().size();
        RecordingDownloader d;
        d.m_url = c.url.c_str();
        d.m_targetPath = target.c_str();
        d.m_serverPreauthScheme = WINHTTP_AUTH_SCHEME_BASIC;
        d.m_serverUserName = "alice";
        d.m_serverPassword = "secret";
        ASSERT_TRUE(d.Download()) << FirstError(d);
        EXPECT_TRUE(ReadWholeFile(target) == c.body);
        const std::vector<peers::AccessEntry> accesses = nginx.Accesses();
        // The count must be exact: an extra challenge round would shift the hops, and indexing
        // from before relies on the entries being there.
        ASSERT_EQ(accesses.size(), before + c.hops.size());
        for (std::size_t i = 0; i < c.hops.size(); ++i) {
            const peers::AccessEntry& entry = accesses[before + i];
            EXPECT_EQ(entry.host, c.hops[i].host);
            EXPECT_EQ(entry.uri, c.hops[i].uri);
            EXPECT_EQ(entry.authorization, c.hops[i].authorization) << entry.host << entry.uri;
        }
    }
}

}  // namespace
