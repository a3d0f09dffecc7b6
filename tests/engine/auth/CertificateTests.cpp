// Server certificates with one fault each against the four waivers, and the client
// certificate that a private nginx demands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "AuthRoutes.h"
#include "ScopedEnvironment.h"
#include "WholeFiles.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/TempDir.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/crypt32.h"

using namespace tolvarn2;

using peers::PatternBytes;
using peers::Tls;

namespace {

// Downloads one small file over HTTPS from a private nginx, first for each pairing of a server
// certificate fault with a waiver setting, then with different client certificates. The nginx is
// started once and shared by the tests, while the environment and the temporary folder belong to a
// single test. Each round prepares a fresh downloader, sets its waivers or certificate, runs
// Download and then compares the result, the reports and the target on disk. Prepare comes before
// Download in each round, because the rounds of a test share one target path.
constexpr std::uint64_t kFileSize = 4000;

class Certificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = std::make_unique<peers::Nginx>();
        // ASSERT in SetUp reports a server that did not start, for each test; here the file is
        // merely not put.
        if (nginx->Ok()) nginx->PutFile("a.bin", kFileSize);
    }
    static void TearDownTestSuite() { nginx.reset(); }

    void SetUp() override {
        ASSERT_TRUE(peers::SharedPki().Ok()) << peers::SharedPki().Error();
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        target = dir.File("target.bin");
    }

    // Removes what an earlier round left at the shared target path, so that a file found after
    // Download can only come from that download. In the first round there is nothing to remove,
    // and the failing unlink is ignored.
    void Prepare(RecordingDownloader& d, Tls server) const {
        ::unlink(target.c_str());
        d.m_url = nginx->HttpsUrl(server, "/files/a.bin").c_str();
        d.m_targetPath = target.c_str();
    }

    static std::unique_ptr<peers::Nginx> nginx;
    ScopedEnvironment environment{NoProxyTrustingTestAuthority()};
    peers::TempDir dir;
    std::string target;
};

std::unique_ptr<peers::Nginx> Certificates::nginx;

enum class Waiver { None, UnknownCa, WrongUsage, CnInvalid, DateInvalid, All };

const char* NameOf(Waiver waiver) {
    switch (waiver) {
        case Waiver::None:
            return "no waiver";
        case Waiver::UnknownCa:
            return "unknown authority waived";
        case Waiver::WrongUsage:
            return "wrong usage waived";
        case Waiver::CnInvalid:
            return "wrong name waived";
        case Waiver::DateInvalid:
            return "date waived";
        case Waiver::All:
            return "all four waived";
    }
    return "";
}

// Writes all four flags whatever the waiver, so None sets each of them to false instead of leaving
// the downloader's defaults in force.
void Apply(RecordingDownloader& d, Waiver waiver) {
    d.m_ignoreUnknownCA = waiver == Waiver::UnknownCa || waiver == Waiver::All;
    d.m_ignoreWrongUsage = waiver == Waiver::WrongUsage || waiver == Waiver::All;
    d.m_ignoreCertCNInvalid = waiver == Waiver::CnInvalid || waiver == Waiver::All;
    d.m_ignoreCertDateInvalid = waiver == Waiver::DateInvalid || waiver == Waiver::All;
}

// Each waiver lets exactly its own fault through: a fault fails under every other waiver,
// with a report that names the fault.
TEST_F(Certificates, EachWaiverLetsOnlyItsOwnFaultThrough) {
    struct Fault {
        const char* name;
        Tls server;
        Waiver waiver;  // the one that lets it through
        const char* text;
    };
    // A self-signed certificate counts as one from an unknown authority: both rows have the same
    // waiver and the same report.
    const Fault faults[] = {
        {"unknown authority", Tls::UnknownCa, Waiver::UnknownCa,
            "The server's certificate was issued by an authority that is not trusted"},
        {"self-signed", Tls::SelfSigned, Waiver::UnknownCa,
            "The server's certificate was issued by an authority that is not trusted"},
        {"wrong usage", Tls::WrongUsage, Waiver::WrongUsage,
            "The server's certificate is not meant for identifying a server"},
        {"wrong host name", Tls::WrongHost, Waiver::CnInvalid,
            "The server's certificate does not match the server's name"},
        {"expired", Tls::Expired, Waiver::DateInvalid, "The server's certificate has expired or is not yet valid"},
        {"no fault", Tls::Good, Waiver::None, ""},
    };
    for (const Fault& fault : faults) {
        for (const Waiver waiver : {Waiver::None, Waiver::UnknownCa, Waiver::WrongUsage, Waiver::CnInvalid,
                 Waiver::DateInvalid, Waiver::All}) {
            SCOPED_TRACE(std::string(fault.name) + ", " + NameOf(waiver));
            // The first condition is needed for the row without a fault, which must pass under all
            // six settings although its own waiver is None. An expired certificate passes under
            // DateInvalid and All, and fails under the other four.
            const bool passes = fault.server == Tls::Good || waiver == fault.waiver || waiver == Waiver::All;
            RecordingDownloader d;
            Prepare(d, fault.server);
            Apply(d, waiver);
            EXPECT_EQ(d.Download(), passes) << FirstError(d);
            if (passes) {
                // A waived fault must leave no report at all, even though the download succeeds.
                EXPECT_TRUE(d.errors.empty()) << FirstError(d);
                EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
            } else {
                // Comparing the whole list also fails a download that reports the same fault
                // twice.
                EXPECT_EQ(
                    d.errors, (std::vector<std::string>{
                                  std::string("An error occurred connecting to the server, Error:") + fault.text}));
                EXPECT_FALSE(PathExists(target));
            }
        }
    }
}

// Claims to have offered a certificate without giving the request one.
class CertificateClaimingDownloader : public RecordingDownloader {
protected:
    // Records the call itself because it does not go through the base hook; the count in the test
    // below relies on that entry. Returning true without setting anything makes the server demand
    // a certificate a second time.
    bool ApplyClientCertificate() override {
        calls.emplace_back("ApplyClientCertificate");
        return true;
    }
};

struct ContextDeleter {
    // unique_ptr calls this only for a non-null context, so a failed load frees nothing.
    void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextDeleter>;

// Whatever the outcome, the hook is called exactly once: a second demand ends the download with
// the same report as having no certificate, not with another offer.
TEST_F(Certificates, ClientCertificateIsOfferedOnceWhenTheServerAsks) {
    const peers::Pki& pki = peers::SharedPki();
    const std::string needed =
        WinHttpErrorText(engine::IDS_RESPONSE_ERROR, ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED).str();
    struct Case {
        const char* name;
        // Called inside the loop, so a certificate is loaded only for its own row and a failed
        // load is reported under that row's name.
        std::function<Context()> certificate;  // null: none is set
        bool claimWithoutCertificate;
        bool succeeds;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"no certificate", nullptr, false, false, {needed}},
        {"trusted certificate from PEM",
            [&] { return Context(platform::LoadCertificateContext(pki.clientPem.c_str(), nullptr, nullptr)); }, false,
            true, {}},
        {"trusted certificate from PKCS#12",
            [&] {
                return Context(
                    platform::LoadCertificateContext(pki.clientP12.c_str(), nullptr, pki.clientP12Password.c_str()));
            },
            false, true, {}},
        {"a second demand after the retry", nullptr, true, false, {needed}},
        // nginx completes the handshake and answers a certificate it does not trust with 400.
        {"certificate from an authority the server does not trust",
            [&] {
                return Context(
                    platform::LoadCertificateContext(pki.otherClientCert.c_str(), pki.otherClientKey.c_str(), nullptr));
            },
            false, false, {HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 400).str()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RecordingDownloader> d = c.claimWithoutCertificate
                                                     ? std::make_unique<CertificateClaimingDownloader>()
                                                     : std::make_unique<RecordingDownloader>();
        Prepare(*d, Tls::ClientCertRequired);
        if (c.certificate) {
            // This context is freed at the end of the block, before Download runs, so the
            // successful rows also show that the downloader does not depend on the caller keeping
            // it.
            const Context context = c.certificate();
            ASSERT_NE(context, nullptr) << GetErrorText(GetLastError()).str();
            ASSERT_TRUE(d->SetClientCertificate(context.get()));
        }
        EXPECT_EQ(d->Download(), c.succeeds) << FirstError(*d);
        // Holds for the row without a certificate too: the hook is asked even when there is
        // nothing to offer.
        EXPECT_EQ(std::count(d->calls.begin(), d->calls.end(), "ApplyClientCertificate"), 1);
        EXPECT_EQ(d->errors, c.errors);
        if (c.succeeds) {
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
            const auto accesses = nginx->Accesses();
            ASSERT_FALSE(accesses.empty());
            EXPECT_EQ(accesses.back().port, nginx->HttpsPort(Tls::ClientCertRequired));
            EXPECT_EQ(accesses.back().status, 200);
        } else {
            // Covers the 400 answer as well: the body of an error response must not end up as the
            // target.
            EXPECT_FALSE(PathExists(target));
        }
    }
}

}  // namespace
