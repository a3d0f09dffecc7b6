// HTTPS against nginx servers that each present one faulty certificate of a throwaway PKI,
// and one that demands a client certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "HttpClient.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Process.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/ConnectionPool.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/crypt32.h"

using namespace tolvarn2;

using namespace httptest;

namespace {

// Clearing one bit, as in kAllWaivers & ~c.waiver, gives "everything waived but that one", so a
// certificate check added to the tests needs its flag in this set too.
constexpr DWORD kAllWaivers = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                              SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

// gtest builds the fixture anew for each test, so each has its own nginx, while the PKI comes from
// SharedPki(). SSL_CERT_FILE belongs to the whole process and is not put back afterwards; tests
// may point it elsewhere because SetUp names the good authority again before the next one.
class HttpTls : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running. The PKI is checked first
    // because the path of its authority is used right after.
    void SetUp() override {
        ASSERT_TRUE(peers::SharedPki().Ok()) << peers::SharedPki().Error();
        // The client trusts the system's authorities and the one this names.
        ASSERT_EQ(setenv("SSL_CERT_FILE", peers::SharedPki().caCert.c_str(), 1), 0);
        ASSERT_TRUE(m_nginx.Ok()) << m_nginx.Error();
        // The body comparisons in this file expect exactly these 20,000 pattern bytes, so the size
        // must change in all of them together.
        m_nginx.PutFile("tls.bin", 20'000);
    }

    // Send and receive with these waivers; 0 or the first failure.
    static DWORD FetchWith(const std::string& url, DWORD waivers) {
        // A new exchange for each call, so waivers set on one request cannot carry over to the
        // next.
        const Exchange exchange = Open(url);
        // With 0 the option is not set at all, which tests the request's defaults rather than an
        // explicit empty set.
        if (waivers != 0) {
            EXPECT_TRUE(WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_SECURITY_FLAGS, &waivers, sizeof waivers));
        }
        // Status and body are looked at only after success; a refused certificate leaves no
        // response to query.
        const DWORD failure = Fetch(exchange.Request());
        if (failure == 0) {
            EXPECT_EQ(StatusOf(exchange.Request()), 200u);
            EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 20'000));
        }
        return failure;
    }

    std::string Url(peers::Tls server) const { return m_nginx.HttpsUrl(server, "/files/tls.bin"); }
    // A literal address makes the client match the certificate against an IP address instead of a
    // host name.
    std::string AddressUrl(peers::Tls server) const {
        return "https://127.0.0.1:" + std::to_string(m_nginx.HttpsPort(server)) + "/files/tls.bin";
    }

    peers::Nginx m_nginx;
};

TEST_F(HttpTls, AGoodCertificatePassesByNameAndByAddress) {
    // Without waivers, authority, dates, usage and name must all pass. This is the baseline that
    // ties the failures below to the certificate's fault and not to the setup.
    EXPECT_EQ(FetchWith(Url(peers::Tls::Good), 0), 0u);
    EXPECT_EQ(FetchWith(AddressUrl(peers::Tls::Good), 0), 0u);
}

struct FaultCase {
    peers::Tls server;
    const char* name;
    // Expected both with no waiver and with all the others set.
    DWORD failure;
    DWORD waiver;  // the one waiver that lets it through
};

TEST_F(HttpTls, EachWaiverLetsThroughExactlyItsOwnFault) {
    const FaultCase cases[] = {
        {peers::Tls::UnknownCa, "unknown authority", ERROR_WINHTTP_SECURE_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
        {peers::Tls::SelfSigned, "self-signed", ERROR_WINHTTP_SECURE_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
        {peers::Tls::Expired, "expired", ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
            SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
        {peers::Tls::WrongUsage, "client usage only", ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
            SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE},
        {peers::Tls::WrongHost, "another host's name", ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
            SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Three fetches per fault: nothing waived, everything but the right waiver, and only the
        // right one.
        EXPECT_EQ(FetchWith(Url(c.server), 0), c.failure);
        // Shows that no other waiver covers this fault. For the expired certificate the mask
        // leaves authority, usage and name waived, and the date error must still come.
        EXPECT_EQ(FetchWith(Url(c.server), kAllWaivers & ~c.waiver), c.failure);
        // Passing with one waiver also proves that the certificate has no second fault.
        EXPECT_EQ(FetchWith(Url(c.server), c.waiver), 0u);
    }
    // The good certificate names 127.0.0.1, the wrong-host one does not.
    EXPECT_EQ(FetchWith(AddressUrl(peers::Tls::WrongHost), 0), ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
}

TEST_F(HttpTls, AnUnreadableTrustFileIsNamedAsSuch) {
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string notPem = dir.File("not-pem.crt");
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the client reads the file.
    std::ofstream(notPem) << "this is no certificate\n";
    // A file that does not exist and one that exists without a PEM certificate must give the same
    // error, each with its own path in the text.
    for (const std::string& file : {dir.File("missing.crt"), notPem}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(setenv("SSL_CERT_FILE", file.c_str(), 1), 0);
        // The server's certificate is the good one, so the failure can only come from the trust
        // file.
        const Exchange exchange = Open(Url(peers::Tls::Good));
        // The error number has no room for a path, so the text checked next depends on what this
        // fetch left behind. Keep other client calls out from between the two.
        EXPECT_EQ(Fetch(exchange.Request()), ERROR_TRUST_FILE_UNREADABLE);
        // The file is named as it was given, whether by SSL_CERT_FILE or a host's own option.
        EXPECT_EQ(platform::ErrorMessageText(GetLastError()),
            "The file of trusted certificate authorities cannot be read as PEM certificates: '" + file + "'");
    }
}

// Returns the whole file unchanged. One that cannot be opened gives an empty string, which a Step
// below would take as "leave the file as it is".
std::string TextOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The authorities are parsed once and kept for the process, so each download here, with or
// without a pool, must still trust exactly what the files name at the time it is sent.
TEST_F(HttpTls, EachDownloadTrustsWhatTheTrustFilesHoldAtItsSend) {
    const peers::Pki& pki = peers::SharedPki();
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string hashed = dir.File("hashed");
    ASSERT_TRUE(std::filesystem::create_directory(hashed));
    std::filesystem::copy_file(pki.caCert, hashed + "/ca.pem");
    // OpenSSL finds authorities in a directory by links named after the subject's hash. Without
    // this step ca.pem would lie there unnoticed.
    const peers::RunResult rehash = peers::Run({"openssl", "rehash", hashed});
    ASSERT_EQ(rehash.exitCode, 0) << rehash.output;
    const std::string rewritten = dir.File("rewritten.crt");

    struct Step {
        const char* name;
        std::string file;
        std::string directory;   // empty: SSL_CERT_DIR unset
        std::string writeFirst;  // the text rewritten gets before the step; empty: left as it is
        DWORD failure;
    };
    // The order is part of the test, since each step runs against what the earlier ones left
    // cached. Trust is gained, lost and regained, and the last three steps keep one path while its
    // content changes, so authorities remembered by path alone would give a wrong result.
    const Step steps[] = {
        {"our CA", pki.caCert, "", "", 0},
        {"only the other CA", pki.otherCaCert, "", "", ERROR_WINHTTP_SECURE_INVALID_CA},
        {"our CA again", pki.caCert, "", "", 0},
        {"the other CA and a directory with ours", pki.otherCaCert, hashed, "", 0},
        {"the other CA, the directory gone from the environment", pki.otherCaCert, "", "",
            ERROR_WINHTTP_SECURE_INVALID_CA},
        {"a missing file", dir.File("missing.crt"), "", "", ERROR_TRUST_FILE_UNREADABLE},
        {"a file holding the other CA", rewritten, "", TextOf(pki.otherCaCert), ERROR_WINHTTP_SECURE_INVALID_CA},
        {"that file rewritten without a certificate", rewritten, "", "no certificate\n", ERROR_TRUST_FILE_UNREADABLE},
        {"that file rewritten with our CA", rewritten, "", TextOf(pki.caCert), 0},
    };
    // One pool serves all the steps. A connection accepted under "our CA" must not carry the next
    // step's request, which has to fail because only the other CA is trusted.
    RequestOptions pooled;
    pooled.pool = std::make_shared<platform::ConnectionPool>();
    for (const Step& step : steps) {
        // The stream closes at the end of this statement, so the new text is complete before
        // anything is sent.
        if (!step.writeFirst.empty()) std::ofstream(rewritten, std::ios::binary | std::ios::trunc) << step.writeFirst;
        ASSERT_EQ(setenv("SSL_CERT_FILE", step.file.c_str(), 1), 0);
        ASSERT_EQ(
            step.directory.empty() ? unsetenv("SSL_CERT_DIR") : setenv("SSL_CERT_DIR", step.directory.c_str(), 1), 0);
        // The copy in this list shares the pool through its shared_ptr, so connections can outlive
        // a step.
        for (const RequestOptions& options : {RequestOptions{}, pooled}) {
            SCOPED_TRACE(std::string(step.name) + (options.pool ? ", pooled" : ", no pool"));
            const Exchange exchange = Open(Url(peers::Tls::Good), options);
            EXPECT_EQ(Fetch(exchange.Request()), step.failure);
            if (step.failure == ERROR_TRUST_FILE_UNREADABLE) {
                EXPECT_EQ(platform::ErrorMessageText(GetLastError()),
                    "The file of trusted certificate authorities cannot be read as PEM certificates: '" + step.file +
                        "'");
            }
            if (step.failure == 0) {
                EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 20'000));
            }
        }
    }
    // SetUp resets SSL_CERT_FILE but not this variable, so a directory left set would reach the
    // tests that run later in the process.
    ASSERT_EQ(unsetenv("SSL_CERT_DIR"), 0);
}

TEST_F(HttpTls, SecurityFlagsReadBackAndRefuseUnknownBits) {
    const Exchange exchange = Open(Url(peers::Tls::Good));
    DWORD flags = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ASSERT_TRUE(WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    // Cleared so that the comparison cannot pass on the value that was just written.
    flags = 0;
    DWORD size = sizeof flags;
    ASSERT_TRUE(WinHttpQueryOption(exchange.Request(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size));
    EXPECT_EQ(flags, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    // A bit outside the four waivers; the call must refuse it instead of ignoring it.
    flags = 0x00000080;
    EXPECT_FALSE(WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HttpTls, Http2IsUsedOnlyWhenOfferedAndTheServerTakesIt) {
    struct Case {
        peers::Tls server;
        bool offer;
        std::string protocol;
    };
    // HTTP/2 needs both sides: the second case lacks the client's offer, the third a server that
    // takes it.
    const Case cases[] = {{peers::Tls::Http2, true, "HTTP/2.0"}, {peers::Tls::Http2, false, "HTTP/1.1"},
        {peers::Tls::Good, true, "HTTP/1.1"}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // The number makes each URI unique, so the access log entry of this very request can be
        // found, such as "?h2=0" for the first case.
        const std::string query = "?h2=" + std::to_string(index++);
        const Exchange exchange = Open(m_nginx.HttpsUrl(c.server, "/files/tls.bin" + query));
        // A known flag beside an unknown bit is refused as a whole.
        DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2 | 0x4;
        EXPECT_FALSE(
            WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        protocols = c.offer ? WINHTTP_PROTOCOL_FLAG_HTTP2 : 0;
        ASSERT_TRUE(
            WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols));
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 20'000));
        std::string protocol;
        // The server's log tells which protocol was really spoken. If no entry matches, the text
        // stays empty and the comparison fails.
        for (const peers::AccessEntry& entry : m_nginx.Accesses()) {
            if (entry.uri == "/files/tls.bin" + query) protocol = entry.protocol;
        }
        EXPECT_EQ(protocol, c.protocol);
    }
}

TEST_F(HttpTls, ARedirectFromHttpsToHttpIsRefused) {
    const Exchange exchange = Open(m_nginx.HttpsUrl(peers::Tls::Good, "/https-to-http/tls.bin"));
    // The send succeeds because the redirect only shows in the response, so the refusal belongs to
    // the receive.
    ASSERT_EQ(Send(exchange.Request()), 0u);
    EXPECT_EQ(Receive(exchange.Request()), ERROR_WINHTTP_REDIRECT_FAILED);
    // The error alone would not prove that nothing went out in the clear; the log shows whether
    // the plain port was asked.
    for (const peers::AccessEntry& access : m_nginx.Accesses()) {
        EXPECT_NE(access.port, m_nginx.HttpPort()) << "the plain server was asked for " << access.uri;
    }
}

TEST_F(HttpTls, AServerAskingForACertificateGetsOneOnTheNextSend) {
    const peers::Pki& pki = peers::SharedPki();
    const Exchange exchange = Open(Url(peers::Tls::ClientCertRequired));
    // The missing certificate is reported by the receive, not by the send, and the request stays
    // usable for a second try.
    ASSERT_EQ(Send(exchange.Request()), 0u);
    EXPECT_EQ(Receive(exchange.Request()), ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED);

    PCCERT_CONTEXT certificate =
        platform::LoadCertificateContext(pki.clientCert.c_str(), pki.clientKey.c_str(), nullptr);
    ASSERT_NE(certificate, nullptr);
    // The result is kept so that the certificate is freed before the assertion, which would leave
    // the function on failure.
    const BOOL set = WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
        const_cast<CERT_CONTEXT*>(certificate), sizeof(CERT_CONTEXT));
    // The request keeps its own reference.
    CertFreeCertificateContext(certificate);
    ASSERT_TRUE(set);

    // The same request handle is sent again, now with the certificate; no new exchange is opened.
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_TRUE(ReadBody(exchange.Request()).bytes == peers::PatternBytes(0, 20'000));
}

}  // namespace
