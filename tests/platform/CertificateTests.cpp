/*
 * Loads client certificates with their private keys and chains from PEM and PKCS#12 files and
 * checks the contexts that result, the error code each failing load leaves behind, and the
 * counting of references to a context. One credentials object, built on first use, writes the PEM
 * variants itself and runs the openssl command line tool for the encrypted, PKCS#12 and DER ones.
 * The fixture stops a test before its body when that setup failed. Successful loads are compared
 * byte for byte with the DER form openssl made of the same certificate, and after loads, good or
 * bad, the OpenSSL error queue has to be empty.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CertContext_openssl.h"
#include "WholeFiles.h"
#include "peers/Pki.h"
#include "peers/Process.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

namespace {

constexpr const char* kKeyPassword = "key secret";

// The shared test PKI plus the forms of the client credentials it does not have.
class Credentials {
public:
    // The members below are initialised before this body runs, so the paths are already set here.
    // The first failure is kept in m_error and turns the remaining Write and Openssl calls into
    // no-ops, so the message names the original cause.
    Credentials() : pki(peers::SharedPki()) {
        if (!pki.Ok()) {
            m_error = pki.Error();
            return;
        }
        if (!dir.Ok()) {
            m_error = dir.Error();
            return;
        }
        const std::string cert = ReadWholeFile(pki.clientCert);
        const std::string key = ReadWholeFile(pki.clientKey);
        const std::string ca = ReadWholeFile(pki.caCert);
        // The client certificate goes first and the CA after it: the load test expects the first
        // as the context's own certificate and the second as the only chain entry.
        Write(chainPem, cert + ca + key);
        Write(certOnly, cert);
        Write(garbage, "this is neither PEM nor PKCS#12\n");
        Write(empty, "");
        // The explicit length keeps the trailing zero byte; taken as a plain C string, the content
        // would end after four bytes instead of five.
        Write(derLooking, std::string("\x30\x03\x02\x01\x00", 5));
        // A good certificate, then one whose base64 breaks off in the middle.
        Write(brokenPem, cert + cert.substr(0, cert.size() / 2) + "\n-----END CERTIFICATE-----\n" + key);
        // Needs the password that the tests pass along with this key file, so both sides use
        // kKeyPassword.
        Openssl({"pkey", "-in", pki.clientKey, "-aes256", "-passout", std::string("pass:") + kKeyPassword, "-out",
            encryptedKey});
        // The -certfile option puts the CA into the bundle next to the client certificate, which
        // gives this file a chain of length 1.
        Openssl({"pkcs12", "-export", "-in", pki.clientCert, "-inkey", pki.clientKey, "-certfile", pki.caCert,
            "-passout", "pass:" + pki.clientP12Password, "-out", chainP12});
        // An empty password still makes a PKCS#12 file with its usual structure; the load test
        // opens it by passing a null password.
        Openssl({"pkcs12", "-export", "-in", pki.clientCert, "-inkey", pki.clientKey, "-passout", "pass:", "-out",
            openP12});
        // Holds a certificate but no private key, so that a bundle which opens correctly must
        // still be refused.
        Openssl({"pkcs12", "-export", "-nokeys", "-in", pki.clientCert, "-passout", "pass:", "-out", keylessP12});
        // The reference for the load test: whatever form the certificate was read from, its
        // encoded bytes must equal these.
        Openssl({"x509", "-in", pki.clientCert, "-outform", "DER", "-out", clientDer});
    }

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    const peers::Pki& pki;
    // Must stay declared ahead of the paths below, because members are initialised in declaration
    // order and each path is built from dir.
    peers::TempDir dir;
    const std::string chainPem = dir.File("chain.pem");
    const std::string certOnly = dir.File("cert-only.pem");
    const std::string garbage = dir.File("garbage.txt");
    const std::string empty = dir.File("empty.pem");
    const std::string derLooking = dir.File("der-looking.bin");
    const std::string brokenPem = dir.File("broken.pem");
    const std::string encryptedKey = dir.File("encrypted.key");
    const std::string chainP12 = dir.File("chain.p12");
    const std::string openP12 = dir.File("open.p12");
    const std::string keylessP12 = dir.File("keyless.p12");
    const std::string clientDer = dir.File("client.der");

private:
    // Does nothing once an earlier step has failed, so m_error keeps the first message.
    void Write(const std::string& path, const std::string& content) {
        if (Ok() && !WriteWholeFile(path, content)) m_error = "cannot write " + path;
    }
    // Runs one openssl subcommand and waits for its result. The first argument is the subcommand
    // and goes into the message, as in "openssl pkcs12 failed: " followed by the tool's output;
    // args must therefore not be empty.
    void Openssl(const std::vector<std::string>& args) {
        if (!Ok()) return;
        std::vector<std::string> argv{"openssl"};
        argv.reserve(args.size() + 1);
        argv.insert(argv.end(), args.begin(), args.end());
        const peers::RunResult result = peers::Run(argv);
        if (result.exitCode != 0) m_error = "openssl " + args.front() + " failed: " + result.output;
    }

    // Empty as long as every setup step has succeeded, which is what Ok() tests.
    std::string m_error;
};

// The function-local static is built once, on the first call, so the openssl runs are paid for
// once per process. The tests share the files and get only const access to the object.
const Credentials& SharedCredentials() {
    static const Credentials credentials;
    return credentials;
}

class Certificates : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // files being there.
    void SetUp() override { ASSERT_TRUE(c.Ok()) << c.Error(); }
    // Bound while the fixture is constructed, which is before SetUp looks at the outcome.
    const Credentials& c = SharedCredentials();
};

// Returns an empty string when the subject has no common name, because the buffer starts zeroed. A
// name longer than 255 bytes would be cut to fit.
std::string CommonName(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return name;
}

TEST_F(Certificates, LoadsEveryFormOfTheClientCredentials) {
    const struct {
        const char* what;
        std::string cert;
        std::string key;
        const char* password;
        // Counts the certificates besides the client's own, so a file with only the client
        // certificate has 0.
        int chainLength;
    } cases[] = {
        {"PEM with its key", c.pki.clientPem, "", nullptr, 0},
        {"PEM and key file", c.pki.clientCert, c.pki.clientKey, nullptr, 0},
        {"PEM with chain and key", c.chainPem, "", nullptr, 1},
        {"PEM and encrypted key", c.pki.clientCert, c.encryptedKey, kKeyPassword, 0},
        {"PKCS#12", c.pki.clientP12, "", c.pki.clientP12Password.c_str(), 0},
        {"PKCS#12 with chain", c.chainP12, "", c.pki.clientP12Password.c_str(), 1},
        {"PKCS#12 without password", c.openP12, "", nullptr, 0},
    };
    const std::string der = ReadWholeFile(c.clientDer);
    ASSERT_FALSE(der.empty());
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        PCCERT_CONTEXT context =
            platform::LoadCertificateContext(t.cert.c_str(), t.key.empty() ? nullptr : t.key.c_str(), t.password);
        ASSERT_NE(context, nullptr) << "error 0x" << std::hex << GetLastError();
        EXPECT_EQ(context->dwCertEncodingType, X509_ASN_ENCODING);
        // Must be fatal: memcmp below reads der.size() bytes from both sides and would run past a
        // shorter encoding.
        ASSERT_EQ(context->cbCertEncoded, der.size());
        EXPECT_EQ(std::memcmp(context->pbCertEncoded, der.data(), der.size()), 0);

        X509* certificate = platform::CertificateOf(context);
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(CommonName(certificate), "Tolvarn Test Client");
        ASSERT_NE(platform::PrivateKeyOf(context), nullptr);
        EXPECT_EQ(X509_check_private_key(certificate, platform::PrivateKeyOf(context)), 1);
        STACK_OF(X509)* chain = platform::ChainOf(context);
        // The chain is expected to be an empty stack, not null, when the file has no further
        // certificates.
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(sk_X509_num(chain), t.chainLength);
        if (t.chainLength > 0) {
            EXPECT_EQ(CommonName(sk_X509_value(chain, 0)), "Tolvarn Test CA");
        }
        // OpenSSL's error queue belongs to the thread, so an entry left by a successful load could
        // be taken for the failure of some later call.
        EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
        EXPECT_TRUE(CertFreeCertificateContext(context));
    }
}

TEST_F(Certificates, FailuresSayWhy) {
    // The table stores only pointers into this string, so it has to live as long as the table
    // does.
    const std::string missing = c.dir.File("missing.pem");
    const struct {
        const char* what;
        const char* cert;
        const char* key;
        const char* password;
        // Failures to read a file come back as errno values, while unusable contents, arguments
        // that do not fit together and bad passwords have Windows codes.
        DWORD error;
    } cases[] = {
        {"no path", nullptr, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"missing file", missing.c_str(), nullptr, nullptr, static_cast<DWORD>(ENOENT)},
        {"directory", c.dir.Path().c_str(), nullptr, nullptr, static_cast<DWORD>(EISDIR)},
        {"missing key file", c.pki.clientCert.c_str(), missing.c_str(), nullptr, static_cast<DWORD>(ENOENT)},
        {"empty file", c.empty.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"garbage", c.garbage.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"DER that is no PKCS#12", c.derLooking.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"DER that is no PKCS#12, with a key file", c.derLooking.c_str(), c.pki.clientKey.c_str(), nullptr,
            ERROR_INVALID_DATA},
        {"broken chain certificate", c.brokenPem.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"certificate without key", c.certOnly.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"key without certificate", c.pki.clientKey.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"PKCS#12 without key", c.keylessP12.c_str(), nullptr, nullptr, ERROR_INVALID_DATA},
        {"key of another certificate", c.pki.clientCert.c_str(), c.pki.otherClientKey.c_str(), nullptr,
            ERROR_INVALID_PARAMETER},
        {"PKCS#12 and a key file", c.pki.clientP12.c_str(), c.pki.clientKey.c_str(), c.pki.clientP12Password.c_str(),
            ERROR_INVALID_PARAMETER},
        {"PKCS#12, wrong password", c.pki.clientP12.c_str(), nullptr, "wrong", ERROR_INVALID_PASSWORD},
        {"PKCS#12, no password", c.pki.clientP12.c_str(), nullptr, nullptr, ERROR_INVALID_PASSWORD},
        {"encrypted key, wrong password", c.pki.clientCert.c_str(), c.encryptedKey.c_str(), "wrong",
            ERROR_INVALID_PASSWORD},
        // Never a prompt on the terminal.
        {"encrypted key, no password", c.pki.clientCert.c_str(), c.encryptedKey.c_str(), nullptr,
            ERROR_INVALID_PASSWORD},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // Clears the code of the previous case, so a load that fails without setting one cannot
        // pass with a stale value.
        SetLastError(ERROR_SUCCESS);
        PCCERT_CONTEXT context = platform::LoadCertificateContext(t.cert, t.key, t.password);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(GetLastError(), t.error) << std::hex << GetLastError();
        EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
        // Null when the case passes, which the call accepts; it releases the context if a load
        // succeeded unexpectedly.
        CertFreeCertificateContext(context);
    }
}

// The load test turns an empty key into a null pointer, so the empty string needs its own check.
// The PKCS#12 half is the stricter one: a key file beside a bundle is ERROR_INVALID_PARAMETER, so
// "" must not count as a key file.
TEST_F(Certificates, EmptyKeyPathMeansNone) {
    PCCERT_CONTEXT context = platform::LoadCertificateContext(c.pki.clientPem.c_str(), "", nullptr);
    EXPECT_NE(context, nullptr);
    CertFreeCertificateContext(context);
    context = platform::LoadCertificateContext(c.pki.clientP12.c_str(), "", c.pki.clientP12Password.c_str());
    EXPECT_NE(context, nullptr);
    CertFreeCertificateContext(context);
}

TEST_F(Certificates, DuplicatesShareOneContextUntilTheLastFree) {
    PCCERT_CONTEXT context = platform::LoadCertificateContext(c.pki.clientPem.c_str(), nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // Duplicating returns the same pointer with one more reference. The count goes from 1 after
    // loading to 3 after two duplicates, back to 1 after two frees, and the last free ends it.
    EXPECT_EQ(CertDuplicateCertificateContext(context), context);
    EXPECT_EQ(CertDuplicateCertificateContext(context), context);
    EXPECT_TRUE(CertFreeCertificateContext(context));
    EXPECT_TRUE(CertFreeCertificateContext(context));
    // One reference left: everything is still there (a sanitizer build sees any misuse).
    EXPECT_EQ(CommonName(platform::CertificateOf(context)), "Tolvarn Test Client");
    // A DER certificate is a SEQUENCE, whose tag byte is 0x30.
    EXPECT_EQ(context->pbCertEncoded[0], 0x30);
    EXPECT_TRUE(CertFreeCertificateContext(context));
}

TEST_F(Certificates, ReferencesFromManyThreads) {
    PCCERT_CONTEXT context = platform::LoadCertificateContext(c.pki.clientPem.c_str(), nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The reference for the thread is taken here, before the thread starts. Taken inside the
        // thread, it could come after the free below and touch a context that is already gone.
        PCCERT_CONTEXT own = CertDuplicateCertificateContext(context);
        threads.emplace_back([own] {
            for (int k = 0; k < 1000; ++k) CertFreeCertificateContext(CertDuplicateCertificateContext(own));
            CertFreeCertificateContext(own);
        });
    }
    // Gives up the first reference while threads may still be running, so whichever free comes
    // last, here or in a thread, has to be the one that releases the context.
    CertFreeCertificateContext(context);
    for (auto& t : threads) t.join();
}

// Uses no fixture because nothing here needs credentials; the other tests' cleanup relies on
// freeing null being allowed.
TEST(CertificateContext, NullIsHarmless) {
    EXPECT_EQ(CertDuplicateCertificateContext(nullptr), nullptr);
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
    EXPECT_EQ(platform::CertificateOf(nullptr), nullptr);
    EXPECT_EQ(platform::PrivateKeyOf(nullptr), nullptr);
    EXPECT_EQ(platform::ChainOf(nullptr), nullptr);
}

}  // namespace
