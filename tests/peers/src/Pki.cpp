/*
 * Builds a complete test PKI in a temporary directory with the openssl tool: two CAs, server
 * certificates that are good or wrong in a chosen way, and client certificates. OpensslRunner
 * keeps the first error and skips later commands and writes, so the Pki constructor lists its
 * steps without checking each and looks at the outcome at the end. A CA must be made before the
 * leaves it signs. The path members are filled only when everything worked.
 */
#include "peers/Pki.h"

#include "TextFiles.h"
#include "peers/EmulatedLink.h"
#include "peers/Process.h"

#include <filesystem>
#include <vector>

namespace peers {
namespace {

// Covers both host names that the nginx URLs and their cross-host redirects use. The newline
// matters, as further extension lines are appended to it.
constexpr const char* kServerNames = "subjectAltName=DNS:localhost,IP:127.0.0.1\n";

// Runs the openssl CLI in the PKI's directory with our own configuration, so that the
// system's openssl.cnf plays no part.
class OpensslRunner {
public:
    explicit OpensslRunner(const TempDir& dir) : m_dir(dir) {}

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // Has to run before the first Openssl call, since every call points OPENSSL_CONF at this file.
    // The CN is a placeholder: each req command here passes its own -subj.
    bool Prepare() {
        const std::string config =
            "[req]\n"
            "distinguished_name = dn\n"
            "prompt = no\n"
            "[dn]\n"
            "CN = unused\n";
        return Write("openssl.cnf", config);
    }

    bool Write(const std::string& name, const std::string& content) {
        if (!Ok()) {
            return false;
        }
        if (!WriteTextFile(m_dir.File(name), content)) {
            m_error = "cannot write " + m_dir.File(name);
        }
        // Ok() was true on entry, so this is false exactly when the write failed.
        return Ok();
    }

    bool Openssl(const std::vector<std::string>& args) {
        if (!Ok()) {
            return false;
        }
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The variable names our configuration for this command; the ca command overrides it with
        // its own -config.
        const RunResult result = Run(argv, std::chrono::seconds(30), {{"OPENSSL_CONF", m_dir.File("openssl.cnf")}});
        if (result.exitCode != 0) {
            std::string command;
            for (const auto& arg : argv) {
                command += arg + " ";
            }
            // Keeps the full command line and its output, because the constructor reports nothing
            // else about which step failed.
            m_error = command + "failed (" + std::to_string(result.exitCode) + "): " + result.output;
        }
        return Ok();
    }

    // A new EC P-256 key and a signing request for it.
    void KeyAndRequest(const std::string& name, const std::string& subject) {
        // -nodes leaves the key unencrypted, so a server can load it without asking for a
        // passphrase.
        Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            File(name + ".key"), "-out", File(name + ".csr"), "-subj", subject});
    }

    void SelfSignedCa(const std::string& name, const std::string& subject) {
        // A verifier accepts an issuer only with CA:TRUE and, where key usage is present,
        // keyCertSign.
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "3650",
            "-keyout", File(name + ".key"), "-out", File(name + ".crt"), "-subj", subject, "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // A leaf signed by the CA called ca, with the given extension lines.
    void Leaf(
        const std::string& name, const std::string& subject, const std::string& ca, const std::string& extensions) {
        KeyAndRequest(name, subject);
        // The extensions go in through a file at signing time, because x509 -req does not copy
        // them from the request by default.
        Write(name + ".ext", "basicConstraints=CA:FALSE\n" + extensions);
        // The counter is raised before use, so the first leaf gets serial 2 and no two leaves made
        // here share one.
        Openssl({"x509", "-req", "-in", File(name + ".csr"), "-CA", File(ca + ".crt"), "-CAkey", File(ca + ".key"),
            "-set_serial", std::to_string(++m_serial), "-days", "825", "-sha256", "-extfile", File(name + ".ext"),
            "-out", File(name + ".crt")});
    }

    // A server certificate whose validity lies wholly in the past; x509 -req cannot set
    // dates, so it goes through a minimal `openssl ca`.
    void ExpiredLeaf(const std::string& name, const std::string& ca) {
        KeyAndRequest(name, "/CN=localhost");
        // openssl ca expects its database, serial file and output directory to exist already; an
        // empty database means nothing has been issued yet.
        std::filesystem::create_directories(File("ca-issued"));
        Write("ca-index.txt", "");
        // Read as hex, so the serial is 4096, well clear of the small numbers Leaf counts up under
        // the same CA.
        Write("ca-serial", "1000\n");
        // The policy demands a common name and nothing more, and the extensions come from the last
        // section. They match those of the good server certificate, so the validity period is what
        // sets this one apart.
        Write("ca.cnf",
            "[ca]\n"
            "default_ca = test_ca\n"
            "[test_ca]\n"
            "database = " +
                File("ca-index.txt") +
                "\n"
                "new_certs_dir = " +
                File("ca-issued") +
                "\n"
                "certificate = " +
                File(ca + ".crt") +
                "\n"
                "private_key = " +
                File(ca + ".key") +
                "\n"
                "serial = " +
                File("ca-serial") +
                "\n"
                "default_md = sha256\n"
                "policy = any_name\n"
                "unique_subject = no\n"
                "x509_extensions = expired_leaf\n"
                "[any_name]\n"
                "commonName = supplied\n"
                "[expired_leaf]\n"
                "basicConstraints = CA:FALSE\n"
                "subjectAltName = DNS:localhost,IP:127.0.0.1\n"
                "extendedKeyUsage = serverAuth\n");
        // -batch signs without asking for confirmation, and -notext keeps the readable dump out of
        // the file, leaving just the PEM block.
        Openssl({"ca", "-batch", "-notext", "-config", File("ca.cnf"), "-in", File(name + ".csr"), "-out",
            File(name + ".crt"), "-startdate", "20200101000000Z", "-enddate", "20200201000000Z"});
    }

    std::string File(const std::string& name) const { return m_dir.File(name); }

    // Keeps an earlier error, which is the cause of whatever failed after it.
    void SetError(std::string error) {
        if (Ok()) {
            m_error = std::move(error);
        }
    }

private:
    // A reference, so the directory object must outlive the runner; in Pki it is a member and the
    // runner a local.
    const TempDir& m_dir;
    // Empty means no failure so far, which is what Ok() tests.
    std::string m_error;
    int m_serial = 1;
};

}  // namespace

Pki::Pki() {
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    OpensslRunner ssl(m_dir);
    ssl.Prepare();
    ssl.SelfSignedCa("ca", "/O=Tolvarn Tests/CN=Tolvarn Test CA");
    ssl.SelfSignedCa("other-ca", "/O=Elsewhere/CN=Unrelated Test CA");

    const std::string serverUsage = "extendedKeyUsage=serverAuth\n";
    ssl.Leaf("server", "/CN=localhost", "ca", kServerNames + serverUsage);
    // Made out to the emulated link's server address, as an IP entry, because clients there
    // connect by address and not by name.
    ssl.Leaf("link-server", std::string("/CN=") + EmulatedLink::kServerAddress, "ca",
        std::string("subjectAltName=IP:") + EmulatedLink::kServerAddress + "\n" + serverUsage);
    ssl.ExpiredLeaf("expired", "ca");
    // This one and the next two each depart from the good certificate on one point: the host name,
    // the permitted usage, or the CA that signed it.
    ssl.Leaf("wrong-host", "/CN=wrong.example", "ca", "subjectAltName=DNS:wrong.example\n" + serverUsage);
    ssl.Leaf("wrong-usage", "/CN=localhost", "ca", std::string(kServerNames) + "extendedKeyUsage=clientAuth\n");
    ssl.Leaf("unknown-ca", "/CN=localhost", "other-ca", kServerNames + serverUsage);
    // Signed with its own key, so it cannot go through Leaf, which needs a CA. Its names and usage
    // are those of the good certificate.
    ssl.Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "825",
        "-keyout", ssl.File("self-signed.key"), "-out", ssl.File("self-signed.crt"), "-subj", "/CN=localhost",
        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-addext", "extendedKeyUsage=serverAuth"});

    const std::string clientUsage = "extendedKeyUsage=clientAuth\n";
    // Signed by the CA that the ClientCertRequired server trusts. other-client comes from the
    // unrelated CA, so that server turns it down.
    ssl.Leaf("client", "/CN=Tolvarn Test Client", "ca", clientUsage);
    ssl.Leaf("other-client", "/CN=Unrelated Test Client", "other-ca", clientUsage);
    // Bundles the certificate and key just made into one password-protected file, so it must
    // follow the client leaf.
    ssl.Openssl({"pkcs12", "-export", "-in", ssl.File("client.crt"), "-inkey", ssl.File("client.key"), "-name",
        "Tolvarn Test Client", "-out", ssl.File("client.p12"), "-passout", "pass:" + clientP12Password});
    // Read only when all steps succeeded; otherwise the files may not exist and the first error is
    // already kept.
    if (ssl.Ok()) {
        const auto cert = ReadTextFile(ssl.File("client.crt"));
        const auto key = ReadTextFile(ssl.File("client.key"));
        if (!cert || !key) {
            ssl.SetError("cannot read the client certificate or key");
        } else {
            // PEM blocks can simply follow one another, so this single file serves as both
            // certificate and key.
            ssl.Write("client.pem", *cert + *key);
        }
    }
    // The single check for all the steps above; on failure the path members below are not
    // assigned.
    if (!ssl.Ok()) {
        m_error = ssl.Error();
        return;
    }

    caCert = ssl.File("ca.crt");
    caKey = ssl.File("ca.key");
    serverCert = ssl.File("server.crt");
    serverKey = ssl.File("server.key");
    linkServerCert = ssl.File("link-server.crt");
    linkServerKey = ssl.File("link-server.key");
    expiredCert = ssl.File("expired.crt");
    expiredKey = ssl.File("expired.key");
    wrongHostCert = ssl.File("wrong-host.crt");
    wrongHostKey = ssl.File("wrong-host.key");
    wrongUsageCert = ssl.File("wrong-usage.crt");
    wrongUsageKey = ssl.File("wrong-usage.key");
    unknownCaCert = ssl.File("unknown-ca.crt");
    unknownCaKey = ssl.File("unknown-ca.key");
    selfSignedCert = ssl.File("self-signed.crt");
    selfSignedKey = ssl.File("self-signed.key");
    otherCaCert = ssl.File("other-ca.crt");
    clientCert = ssl.File("client.crt");
    clientKey = ssl.File("client.key");
    clientPem = ssl.File("client.pem");
    clientP12 = ssl.File("client.p12");
    otherClientCert = ssl.File("other-client.crt");
    otherClientKey = ssl.File("other-client.key");
}

// Built on the first call and shared by the whole process, so the openssl commands run once.
// Initialisation of a local static is thread-safe. A failed build is kept too, so callers check
// Ok() first.
const Pki& SharedPki() {
    static const Pki pki;
    return pki;
}

}  // namespace peers
