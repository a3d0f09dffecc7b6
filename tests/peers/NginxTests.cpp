/*
 * Drives the nginx test server with curl and checks its routes, redirects, access log and TLS
 * servers. One server runs for the whole suite, with two files put in before the first test; if it
 * did not start, SetUp fails the test. The larger tests build a curl command from a table row,
 * then compare status, headers or body with what the row states. The access log is shared as well,
 * so tests find their own requests at its end.
 */
#include "CurlClient.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class NginxPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = std::make_unique<peers::Nginx>();
        if (nginx->Ok()) {
            // The integer argument asks for a file of that many pattern bytes, the string below
            // for literal content. Offsets and lengths in the tests rest on the size 100000.
            nginx->PutFile("a.bin", std::uint64_t{100000});
            nginx->PutFile("sub/b.txt", std::string("hello\n"));
        }
    }
    static void TearDownTestSuite() { nginx.reset(); }

    void SetUp() override { ASSERT_TRUE(nginx->Ok()) << nginx->Error(); }

    static std::unique_ptr<peers::Nginx> nginx;
};

std::unique_ptr<peers::Nginx> NginxPeer::nginx;

TEST_F(NginxPeer, PlainRoutesAnswerAsDescribed) {
    struct Case {
        std::string path;
        std::vector<std::string> extra;
        int status;
        std::string body;      // compared when not empty
        std::string location;  // compared when not empty
    };
    const std::string self = "http://127.0.0.1:" + std::to_string(nginx->HttpPort());
    const Case cases[] = {
        {"/files/a.bin", {}, 200, peers::PatternBytes(0, 100000), {}},
        {"/files/sub/b.txt", {}, 200, "hello\n", {}},
        {"/files/a.bin", {"-H", "Range: bytes=99990-"}, 206, peers::PatternBytes(99990, 10), {}},
        {"/files/a.bin", {"-H", "Range: bytes=100000-"}, 416, {}, {}},
        {"/files/missing.bin", {}, 404, {}, {}},
        {"/slow/sub/b.txt", {}, 200, "hello\n", {}},
        {"/redirect/1", {}, 302, {}, self + "/files/redirected.bin"},
        {"/redirect/64", {}, 302, {}, self + "/redirect/63"},
        {"/redirect/65", {}, 404, {}, {}},
        {"/cross/a.bin", {}, 302, {}, "http://localhost:" + std::to_string(nginx->HttpPort()) + "/files/a.bin"},
        {"/status/200", {}, 200, "status 200\n", {}},
        {"/status/299", {}, 299, "status 299\n", {}},
        {"/status/401", {}, 401, "status 401\n", {}},
        {"/status/407", {}, 407, "status 407\n", {}},
        {"/status/416", {}, 416, "status 416\n", {}},
        {"/status/599", {}, 599, "status 599\n", {}},
        {"/status/301", {}, 301, {}, self + "/files/redirected.bin"},
        {"/status/308", {}, 308, {}, self + "/files/redirected.bin"},
        {"/status/444", {}, 404, {}, {}},
        {"/https-to-http/a.bin", {}, 404, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.extra;
        args.push_back(nginx->HttpUrl(c.path));
        const CurlResult r = Curl(args);
        // Without -f curl exits 0 for an error status too, and without -L it stops at a redirect,
        // so the status and Location compared are those of the first answer.
        EXPECT_EQ(r.exitCode, 0) << c.path << ": " << r.output;
        EXPECT_EQ(r.status, c.status) << c.path;
        if (!c.body.empty()) {
            EXPECT_TRUE(r.body == c.body) << c.path << ": wrong body of " << r.body.size() << " bytes";
        }
        if (!c.location.empty()) {
            EXPECT_EQ(HeaderValue(r.headers, "Location"), c.location) << c.path;
        }
    }
}

TEST_F(NginxPeer, RangeAnswerCarriesContentRange) {
    const CurlResult r = Curl({"-H", "Range: bytes=1000-", nginx->HttpUrl("/files/a.bin")});
    EXPECT_EQ(r.status, 206);
    // The range runs from offset 1000 to the last byte at 99999, which makes 99000 bytes.
    EXPECT_EQ(HeaderValue(r.headers, "Content-Range"), "bytes 1000-99999/100000");
    EXPECT_EQ(HeaderValue(r.headers, "Content-Length"), "99000");
}

TEST_F(NginxPeer, RedirectChainEndsAtTheRedirectedFile) {
    // Five redirects and the file itself make six requests, which stays within the limit of ten
    // redirects.
    const CurlResult r = Curl({"-L", "--max-redirs", "10", nginx->HttpUrl("/redirect/5")});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == peers::PatternBytes(0, 4096));
    const auto accesses = nginx->Accesses();
    // Keeps the unsigned subtraction below from wrapping. With 26 entries in the log, the six
    // expected ones are compared with entries 20 to 25.
    ASSERT_GE(accesses.size(), 6U);
    const std::vector<std::string> expected{
        "/redirect/5", "/redirect/4", "/redirect/3", "/redirect/2", "/redirect/1", "/files/redirected.bin"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(accesses[accesses.size() - expected.size() + i].uri, expected[i]);
    }
}

TEST_F(NginxPeer, AccessLogRecordsTheRequestHeadersButNoCredentials) {
    // Two URLs in one curl process, and the headers go with both. -o pairs with the first URL, so
    // that body is discarded. The range starts past the end of the 6-byte b.txt, and the second
    // answer's status is not checked.
    const CurlResult r = Curl({"-u", "someone:very-secret", "-A", "Agent\tWith \"Quotes\"", "-e", "http://ref.example/",
        "-H", "Accept: text/x-one, */*", "-H", "Range: bytes=10-", "-H", "Host: localhost:1",
        nginx->HttpUrl("/files/a.bin?x=1"), "-o", "/dev/null", nginx->HttpUrl("/files/sub/b.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto accesses = nginx->Accesses();
    ASSERT_GE(accesses.size(), 2U);
    const peers::AccessEntry& first = accesses[accesses.size() - 2];
    const peers::AccessEntry& second = accesses.back();
    // The port logged is the one that took the request, whatever the Host header says; here that
    // header names port 1.
    EXPECT_EQ(first.port, nginx->HttpPort());
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.uri, "/files/a.bin?x=1");
    EXPECT_EQ(first.protocol, "HTTP/1.1");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.bodyBytes, 99990U);
    EXPECT_EQ(first.range, "bytes=10-");
    EXPECT_TRUE(first.authorization);
    EXPECT_EQ(first.userAgent, "Agent\tWith \"Quotes\"");
    EXPECT_EQ(first.referer, "http://ref.example/");
    EXPECT_EQ(first.accept, "text/x-one, */*");
    EXPECT_EQ(first.host, "localhost:1");
    EXPECT_EQ(second.connection, first.connection) << "curl reuses the connection";
    // Searches the raw lines, because parsed entries show just the fields they were split into.
    // Basic authentication sends name and password in base64, so looking for the clear password
    // alone would not be enough.
    for (const std::string& line : nginx->AccessLog()) {
        EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("c29tZW9uZTp2ZXJ5LXNlY3JldA"), std::string::npos) << line;
    }

    // A header name with nothing after the colon makes curl leave out its default header, and a
    // missing header must read back as empty. A new curl process also means a new connection.
    const CurlResult bare = Curl({"-H", "User-Agent:", "-H", "Accept:", nginx->HttpUrl("/files/sub/b.txt")});
    const peers::AccessEntry last = nginx->Accesses().back();
    EXPECT_EQ(last.userAgent, "");
    EXPECT_EQ(last.accept, "");
    EXPECT_EQ(last.range, "");
    EXPECT_FALSE(last.authorization);
    EXPECT_NE(last.connection, first.connection);
}

TEST_F(NginxPeer, EachTlsServerPresentsItsFault) {
    const peers::Pki& pki = peers::SharedPki();
    struct Case {
        peers::Tls server;
        int curlExit;         // 0: the handshake succeeded
        std::string message;  // in curl's report of the failure
    };
    // Exit 60 is curl's code for a server certificate it could not verify, so the message is what
    // tells the faults apart.
    const Case cases[] = {
        {peers::Tls::Good, 0, {}},
        {peers::Tls::Expired, 60, "certificate has expired"},
        {peers::Tls::WrongHost, 60, "no alternative certificate subject name matches target host name 'localhost'"},
        {peers::Tls::WrongUsage, 60, "unsuitable certificate purpose"},
        {peers::Tls::UnknownCa, 60, "unable to get local issuer certificate"},
        {peers::Tls::SelfSigned, 60, "self-signed certificate"},
    };
    for (const Case& c : cases) {
        const CurlResult r = Curl({"--cacert", pki.caCert, nginx->HttpsUrl(c.server, "/files/sub/b.txt")});
        EXPECT_EQ(r.exitCode, c.curlExit) << static_cast<int>(c.server) << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << static_cast<int>(c.server) << ": " << r.output;
        if (c.curlExit == 0) {
            EXPECT_EQ(r.body, "hello\n");
        }
        // Waiving verification shows the server itself works.
        const CurlResult waived = Curl({"-k", nginx->HttpsUrl(c.server, "/files/sub/b.txt")});
        EXPECT_EQ(waived.body, "hello\n") << static_cast<int>(c.server) << ": " << waived.output;
    }
}

TEST_F(NginxPeer, ClientCertificateServerWantsOneFromTheTrustedCa) {
    const peers::Pki& pki = peers::SharedPki();
    const std::string url = nginx->HttpsUrl(peers::Tls::ClientCertRequired, "/files/sub/b.txt");
    struct Case {
        std::string name;
        std::vector<std::string> credentials;
        int status;
    };
    // The server refuses with status 400 after a completed handshake, so curl exits 0 in the
    // refused rows as well. clientPem holds certificate and key together and needs no --key; curl
    // takes the PKCS#12 password after the colon.
    const Case cases[] = {
        {"none", {}, 400},
        {"trusted", {"--cert", pki.clientCert, "--key", pki.clientKey}, 200},
        {"trusted in one file", {"--cert", pki.clientPem}, 200},
        {"trusted PKCS#12", {"--cert-type", "P12", "--cert", pki.clientP12 + ":" + pki.clientP12Password}, 200},
        {"from another CA", {"--cert", pki.otherClientCert, "--key", pki.otherClientKey}, 400},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--cacert", pki.caCert};
        args.insert(args.end(), c.credentials.begin(), c.credentials.end());
        args.push_back(url);
        const CurlResult r = Curl(args);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.output;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(r.body, "hello\n") << c.name;
        }
    }
}

TEST_F(NginxPeer, TlsRedirectsLeadToTheOtherHostOrToPlainHttp) {
    const peers::Pki& pki = peers::SharedPki();
    const std::string plain = "http://127.0.0.1:" + std::to_string(nginx->HttpPort());
    const int good = nginx->HttpsPort(peers::Tls::Good);
    struct Case {
        std::string path;
        std::string location;
    };
    const Case cases[] = {
        {"/cross/a.bin", "https://127.0.0.1:" + std::to_string(good) + "/files/a.bin"},
        {"/https-to-http/sub/b.txt", plain + "/files/sub/b.txt"},
        {"/https-to-http", plain + "/files/redirected.bin"},
        {"/redirect/2", "https://localhost:" + std::to_string(good) + "/redirect/1"},
    };
    for (const Case& c : cases) {
        const CurlResult r = Curl({"--cacert", pki.caCert, nginx->HttpsUrl(peers::Tls::Good, c.path)});
        EXPECT_EQ(r.status, 302) << c.path << ": " << r.output;
        EXPECT_EQ(HeaderValue(r.headers, "Location"), c.location) << c.path;
    }
    const CurlResult followed = Curl({"--cacert", pki.caCert, "-L", nginx->HttpsUrl(peers::Tls::Good, "/cross/a.bin")});
    EXPECT_EQ(followed.status, 200) << followed.output;
    EXPECT_TRUE(followed.body == peers::PatternBytes(0, 100000));
    // Without -k the expired certificate would end the request before there was a status to
    // compare.
    const CurlResult other = Curl({"-k", nginx->HttpsUrl(peers::Tls::Expired, "/https-to-http/a.bin")});
    EXPECT_EQ(other.status, 404) << "only the good server has the route to plain HTTP";
}

TEST_F(NginxPeer, LargeFileIsThePatternThroughout) {
    const std::uint64_t size = (std::uint64_t{1} << 22) + 12345;  // several write chunks and a ragged end
    nginx->PutFile("large.bin", size);
    const CurlResult r = Curl({nginx->HttpUrl("/files/large.bin")});
    // Length first, so that a short answer shows up as such and not merely as wrong content. The
    // file has 4194304 + 12345 = 4206649 bytes and was added while the server was running.
    ASSERT_EQ(r.body.size(), size);
    EXPECT_TRUE(r.body == peers::PatternBytes(0, static_cast<std::size_t>(size)));
}

}  // namespace
