/*
 * Sets up a private Kerberos realm in a temporary directory: it writes the configuration, creates
 * the database, a user and a web service with its keytab, starts krb5kdc on a loopback port and
 * gets the user a first ticket. The tools and the KDC find their files through environment
 * variables that point into that directory, so the machine's own Kerberos setup is not used. The
 * constructor does all this in order, and a failed step leaves its message in m_error.
 */
#include "peers/Kerberos.h"

#include "Ownership.h"
#include "Startup.h"
#include "TextFiles.h"

#include <sys/stat.h>

#include <filesystem>

namespace peers {
namespace {

// A port found free can be taken before krb5kdc binds it, so each attempt picks a new one.
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kToolTimeout = std::chrono::seconds(30);
constexpr const char* kMasterPassword = "tolvarn-master-key";

// The configuration read by the Kerberos libraries. With the DNS options off, realm, KDC and host
// names do not depend on a resolver, and udp_preference_limit = 1 makes clients try TCP first.
std::string Krb5Conf(int port) {
    const std::string kdc = "127.0.0.1:" + std::to_string(port);
    return std::string(
               "[libdefaults]\n"
               "  default_realm = ") +
           Kerberos::kRealm +
           "\n"
           "  dns_lookup_kdc = false\n"
           "  dns_lookup_realm = false\n"
           "  dns_canonicalize_hostname = false\n"
           "  rdns = false\n"
           "  udp_preference_limit = 1\n"
           "  forwardable = false\n"
           "[realms]\n"
           "  " +
           Kerberos::kRealm +
           " = {\n"
           "    kdc = " +
           kdc +
           "\n"
           "  }\n"
           "[domain_realm]\n"
           "  localhost = " +
           Kerberos::kRealm + "\n";
}

// The KDC's profile. It keeps the database, stash and ACL under dir and listens on the same port
// for UDP and TCP.
std::string KdcConf(const std::string& dir, int port) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    return std::string(
               "[kdcdefaults]\n"
               "  kdc_listen = ") +
           listen +
           "\n"
           "  kdc_tcp_listen = " +
           listen +
           "\n"
           "[realms]\n"
           "  " +
           Kerberos::kRealm +
           " = {\n"
           "    database_name = " +
           dir +
           "/principal\n"
           "    key_stash_file = " +
           dir +
           "/stash\n"
           "    acl_file = " +
           dir +
           "/kadm5.acl\n"
           "    kdc_listen = " +
           listen +
           "\n"
           "    kdc_tcp_listen = " +
           listen +
           "\n"
           "    max_life = 1d\n"
           "    max_renewable_life = 1d\n"
           "  }\n"
           "[logging]\n"
           "  kdc = STDERR\n"
           "  default = STDERR\n";
}

}  // namespace

Kerberos::Kerberos() {
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    // The web server's user must reach the keytab, and nothing else in here.
    const std::string serviceDir = m_dir.File("service");
    // When run as root, mode 0711 lets other users pass through the directory to a known name but
    // not list it, while 0755 opens the service folder to them.
    std::error_code failed;
    std::filesystem::create_directories(serviceDir, failed);
    if (failed ||
        (RunningAsRoot() && (::chmod(m_dir.Path().c_str(), 0711) != 0 || ::chmod(serviceDir.c_str(), 0755) != 0))) {
        m_error = "cannot prepare " + serviceDir;
        return;
    }
    for (int attempt = 0; attempt < kStartAttempts && m_error.empty(); ++attempt) {
        const std::vector<int> ports = FreePorts(1);
        if (ports.empty()) {
            m_error = "no free port";
            return;
        }
        m_kdcPort = ports[0];
        // Written again on every attempt, because both files name the port.
        if (!WriteTextFile(ConfigPath(), Krb5Conf(m_kdcPort)) ||
            !WriteTextFile(KdcProfilePath(), KdcConf(m_dir.Path(), m_kdcPort)) ||
            !WriteTextFile(m_dir.File("kadm5.acl"), "")) {
            m_error = "cannot write the realm's configuration";
            return;
        }
        // The database does not depend on the port, so a retry keeps it; creating it twice would
        // fail.
        if (attempt == 0) {
            const std::string service = std::string("HTTP/") + kServiceHost;
            // Each step needs those before it: principals need the database, ktadd needs the
            // service principal, and the keytab must exist before it changes hands. The first
            // failure skips the rest.
            if (!RunTool({"kdb5_util", "create", "-s", "-r", kRealm, "-P", kMasterPassword}, {}, m_error) ||
                !Admin(std::string("addprinc -pw ") + kPassword + " " + kUser) ||
                !Admin("addprinc -randkey " + service) || !Admin("ktadd -k " + Keytab() + " " + service) ||
                !GiveToUser(Keytab(), "www-data", m_error)) {
                return;
            }
        }
        const std::string log = m_dir.File("kdc.log");
        // With -n krb5kdc stays in the foreground, so m_kdc holds the KDC itself and not a parent
        // that exits.
        m_kdc = std::make_unique<Process>(
            std::vector<std::string>{"krb5kdc", "-n", "-P", m_dir.File("kdc.pid")}, ServiceEnvironment(), log);
        std::string error;
        const StartOutcome outcome = WaitUntilListening(*m_kdc, {m_kdcPort}, log, kStartTimeout, error);
        if (outcome == StartOutcome::Listening) {
            // The result needs no check here, since a failed kinit puts its message in m_error.
            Kinit(kUser, kPassword, {}, m_error);
            return;
        }
        m_kdc.reset();
        // Only Failed sets m_error and so ends the loop; the remaining outcome goes on to the next
        // attempt.
        if (outcome == StartOutcome::Failed) {
            m_error = "krb5kdc: " + error;
        }
    }
    // Still empty here only if no attempt listened and none failed outright.
    if (m_error.empty()) {
        m_error = "krb5kdc: its port was taken on every attempt";
    }
}

Kerberos::~Kerberos() = default;

// Gives -1 when no KDC was started or the last attempt was dropped.
pid_t Kerberos::Pid() const { return m_kdc ? m_kdc->Pid() : -1; }

std::string Kerberos::ConfigPath() const { return m_dir.File("krb5.conf"); }

std::string Kerberos::KdcProfilePath() const { return m_dir.File("kdc.conf"); }

std::string Kerberos::Keytab() const { return m_dir.File("service/http.keytab"); }

std::string Kerberos::CredentialCache() const { return "FILE:" + m_dir.File("ccache"); }

// For clients: it names the credential cache, whereas ServiceEnvironment names the keytab.
peers::Environment Kerberos::Environment() const {
    return {{"KRB5_CONFIG", ConfigPath()}, {"KRB5_KDC_PROFILE", KdcProfilePath()}, {"KRB5CCNAME", CredentialCache()}};
}

// The replay cache is switched off for services by the type "none".
peers::Environment Kerberos::ServiceEnvironment() const {
    return {{"KRB5_CONFIG", ConfigPath()}, {"KRB5_KDC_PROFILE", KdcProfilePath()}, {"KRB5_KTNAME", "FILE:" + Keytab()},
        {"KRB5RCACHETYPE", "none"}};
}

bool Kerberos::Kinit(const std::string& user, const std::string& password, const std::string& cache) {
    std::string ignored;
    return Kinit(user, password, cache, ignored);
}

bool Kerberos::Kinit(
    const std::string& user, const std::string& password, const std::string& cache, std::string& error) const {
    // kinit reads the password from its input, which Run does not provide: a shell pipes it in.
    const std::string target = cache.empty() ? CredentialCache() : cache;
    // sh takes the argument after the script as $0, so target is $1 and user is $2; quoted there,
    // their characters are not read as shell code. The pipeline's exit status is that of kinit,
    // its last command.
    return RunTool(
        {"sh", "-c", "printf '%s\\n' \"$TOLVARN_KRB_PASSWORD\" | kinit -c \"$1\" \"$2\"", "kinit", target, user},
        {{"TOLVARN_KRB_PASSWORD", password}}, error);
}

// kadmin.local opens the database directly, so this works before the KDC runs.
bool Kerberos::Admin(const std::string& query) {
    return RunTool({"kadmin.local", "-r", kRealm, "-q", query}, {}, m_error);
}

// Sets error only on failure, so an earlier message in it survives a success.
bool Kerberos::RunTool(
    const std::vector<std::string>& argv, const peers::Environment& extra, std::string& error) const {
    peers::Environment env = ServiceEnvironment();
    env.insert(env.end(), extra.begin(), extra.end());
    const RunResult result = Run(argv, kToolTimeout, env);
    // kadmin.local exits with 0 when a query fails; its complaints say "while ...".
    const bool failed = result.exitCode != 0 || result.output.find(" while ") != std::string::npos;
    if (failed) {
        error = argv[0] + " failed (" + std::to_string(result.exitCode) + "): " + result.output;
    }
    return !failed;
}

}  // namespace peers
