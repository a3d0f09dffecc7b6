/*
 * Checks the test certificates and keys with the openssl command line tool. One test runs openssl
 * verify over a table in which a faulty certificate must give its own error number; the others pin
 * the expired certificate's dates and compare the client key across its file forms. They share one
 * Pki and stop at once if it reports an error.
 */
#include "peers/Pki.h"
#include "peers/Process.h"

#include <gtest/gtest.h>

namespace {

// openssl verify is an independent judge of what each certificate is meant to be.
peers::RunResult Verify(const std::vector<std::string>& options, const std::string& cert) {
    std::vector<std::string> argv{"openssl", "verify"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(cert);
    return peers::Run(argv);
}

TEST(Pki, EachCertificateFailsVerificationOnlyForItsOwnFault) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    // Chain, purpose and host name are checked together, so a row's fault has to show up with the
    // other checks in force.
    const std::vector<std::string> asServer{
        "-CAfile", pki.caCert, "-purpose", "sslserver", "-verify_hostname", "localhost"};
    struct Case {
        const char* name;
        std::string cert;
        std::vector<std::string> options;
        const char* expected;  // "OK" or the openssl error number
    };
    // Certificates from the other CA appear twice: refused with error 20 against the first CA,
    // then accepted against their own, which ties the refusal to the issuer. The space after a
    // number stops "error 10 " from matching a longer one such as 100.
    const Case cases[] = {
        {"server", pki.serverCert, asServer, "OK"},
        {"server by address", pki.serverCert,
            {"-CAfile", pki.caCert, "-purpose", "sslserver", "-verify_ip", "127.0.0.1"}, "OK"},
        {"expired", pki.expiredCert, asServer, "error 10 "},
        {"wrong host", pki.wrongHostCert, asServer, "error 62 "},
        {"wrong usage", pki.wrongUsageCert, asServer, "error 26 "},
        {"unknown CA", pki.unknownCaCert, asServer, "error 20 "},
        {"unknown CA with its CA", pki.unknownCaCert, {"-CAfile", pki.otherCaCert, "-purpose", "sslserver"}, "OK"},
        {"self-signed", pki.selfSignedCert, asServer, "error 18 "},
        {"client", pki.clientCert, {"-CAfile", pki.caCert, "-purpose", "sslclient"}, "OK"},
        {"other client", pki.otherClientCert, {"-CAfile", pki.caCert, "-purpose", "sslclient"}, "error 20 "},
        {"other client with its CA", pki.otherClientCert, {"-CAfile", pki.otherCaCert, "-purpose", "sslclient"}, "OK"},
    };
    for (const Case& c : cases) {
        const peers::RunResult result = Verify(c.options, c.cert);
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.name << ": " << result.output;
        EXPECT_EQ(result.exitCode == 0, std::string(c.expected) == "OK") << c.name << ": " << result.output;
    }
}

TEST(Pki, ExpiredCertificateCoversExactlyJanuary2020) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    const peers::RunResult dates = peers::Run({"openssl", "x509", "-noout", "-dates", "-in", pki.expiredCert});
    // The whole output is compared, so an extra line would fail too. The end is the midnight that
    // opens February, the instant January is over.
    EXPECT_EQ(dates.output, "notBefore=Jan  1 00:00:00 2020 GMT\nnotAfter=Feb  1 00:00:00 2020 GMT\n");
}

TEST(Pki, ClientKeyMaterialMatchesInEveryForm) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    const auto publicKey = [](const std::vector<std::string>& argv) { return peers::Run(argv).output; };
    const std::string fromCert = publicKey({"openssl", "x509", "-noout", "-pubkey", "-in", pki.clientCert});
    // The helper drops exit codes, so a real key must be confirmed first; otherwise two equal
    // error texts could pass as matching keys.
    ASSERT_NE(fromCert.find("BEGIN PUBLIC KEY"), std::string::npos) << fromCert;
    EXPECT_EQ(publicKey({"openssl", "pkey", "-pubout", "-in", pki.clientKey}), fromCert);
    // clientPem is read once as a certificate and once as a private key, since it has to hold
    // both.
    EXPECT_EQ(publicKey({"openssl", "x509", "-noout", "-pubkey", "-in", pki.clientPem}), fromCert);
    EXPECT_EQ(publicKey({"openssl", "pkey", "-pubout", "-in", pki.clientPem}), fromCert);

    // -nodes writes the private key unencrypted, which gives the plain BEGIN PRIVATE KEY header
    // looked for below.
    const peers::RunResult p12 =
        peers::Run({"openssl", "pkcs12", "-in", pki.clientP12, "-nodes", "-passin", "pass:" + pki.clientP12Password});
    ASSERT_EQ(p12.exitCode, 0) << p12.output;
    EXPECT_NE(p12.output.find("BEGIN PRIVATE KEY"), std::string::npos);
    const peers::RunResult wrong =
        peers::Run({"openssl", "pkcs12", "-in", pki.clientP12, "-nodes", "-passin", "pass:not-the-password"});
    EXPECT_NE(wrong.exitCode, 0) << "the PKCS#12 file opened without its password";
}

}  // namespace
