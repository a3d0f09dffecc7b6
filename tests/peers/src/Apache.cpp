#include "peers/Apache.h"

#include "DocrootFiles.h"
#include "Ownership.h"
#include "PasswordFiles.h"
#include "Startup.h"
#include "TextFiles.h"
#include "peers/Kerberos.h"

#include <filesystem>

namespace peers {
namespace {

constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr const char* kServiceUser = "www-data";

// A null realm leaves out the GSSAPI module and both Negotiate locations, so such a server needs
// no Kerberos setup. The port is part of the text, so a new port means writing the file again.
std::string ApacheConfig(const std::string& dir, const std::string& docroot, int port, const Kerberos* realm) {
    std::string c;
    c += "ServerRoot /usr/lib/apache2\n";
    c += "ServerName localhost\n";
    c += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
    c += "PidFile " + dir + "/apache.pid\n";
    c += "DefaultRuntimeDir " + dir + "/run\n";
    c += "ErrorLog " + dir + "/error.log\n";
    c += "LogLevel warn\n";
    for (const char* module :
        {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "auth_digest"}) {
        // For "auth_basic" this gives "LoadModule auth_basic_module modules/mod_auth_basic.so", a
        // path relative to ServerRoot.
        c += std::string("LoadModule ") + module + "_module modules/mod_" + module + ".so\n";
    }
    if (realm != nullptr) {
        c += "LoadModule auth_gssapi_module modules/mod_auth_gssapi.so\n";
    }
    // Apache can switch its workers to another user only when it starts as root. The name must
    // stay the one passed to GiveToUser, or the workers may be unable to read the docroot.
    if (RunningAsRoot()) {
        c += std::string("User ") + kServiceUser + "\nGroup " + kServiceUser + "\n";
    }
    // One child with a few threads is plenty for tests and keeps the process count low.
    c += "StartServers 1\nServerLimit 1\nThreadLimit 4\nThreadsPerChild 4\nMaxRequestWorkers 4\n";
    c += "MinSpareThreads 1\nMaxSpareThreads 4\n";
    // Method, path with query, final status and user, in the order in which Accesses cuts them.
    // The doubled backslash leaves \t in the configuration, and Apache itself turns that into a
    // tab.
    c += "LogFormat \"%m\\t%U%q\\t%>s\\t%u\" tolvarn\n";
    c += "CustomLog " + dir + "/access.log tolvarn\n";
    c += "DocumentRoot " + docroot + "\n";
    // The whole file system is denied first and the docroot opened after it, so the password files
    // and logs beside the docroot are not served.
    c += "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n";
    c += "<Directory " + docroot + ">\n  AllowOverride None\n  Require all granted\n</Directory>\n";
    c += "<Location /basic/>\n"
         "  AuthType Basic\n"
         "  AuthName \"" +
         std::string(Apache::kBasicRealm) +
         "\"\n"
         "  AuthBasicProvider file\n"
         "  AuthUserFile " +
         dir +
         "/basic.htpasswd\n"
         "  Require valid-user\n"
         "</Location>\n";
    // The realm is hashed into each htdigest entry, so AuthName has to be the same kDigestRealm
    // that the constructor gives WriteHtdigest; with another one no password would match.
    c += "<Location /digest/>\n"
         "  AuthType Digest\n"
         "  AuthName \"" +
         std::string(Apache::kDigestRealm) +
         "\"\n"
         "  AuthDigestProvider file\n"
         "  AuthDigestAlgorithm MD5\n"
         "  AuthDigestQop auth\n"
         "  AuthDigestDomain /digest/\n"
         "  AuthUserFile " +
         dir +
         "/digest.htdigest\n"
         "  Require valid-user\n"
         "</Location>\n";
    // Two locations, /negotiate/ and /negotiate-bound/, which differ only in
    // GssapiConnectionBound.
    if (realm != nullptr) {
        for (const bool bound : {false, true}) {
            c += std::string("<Location /") + (bound ? "negotiate-bound" : "negotiate") +
                 "/>\n"
                 "  AuthType GSSAPI\n"
                 "  AuthName \"Tolvarn Negotiate\"\n"
                 "  GssapiCredStore keytab:" +
                 realm->Keytab() +
                 "\n"
                 "  GssapiAllowedMech krb5\n"
                 "  GssapiBasicAuth Off\n" +
                 (bound ? "  GssapiConnectionBound On\n" : "") +
                 "  Require valid-user\n"
                 "</Location>\n";
        }
    }
    return c;
}

}  // namespace

Apache::Apache(const Kerberos* realm) {
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    if (realm != nullptr && !realm->Ok()) {
        m_error = "the Kerberos realm is not up: " + realm->Error();
        return;
    }
    m_docroot = m_dir.File("docroot");
    std::error_code failed;
    for (const char* folder : {"docroot/basic", "docroot/digest", "docroot/negotiate", "run"}) {
        std::filesystem::create_directories(m_dir.File(folder), failed);
    }
    // The password files are written before GiveToUser runs on the directory, so that they are
    // there when it does. The chain stops at the first failure, and the generic message below is
    // used only if no helper left its own.
    if (failed || !WriteHtpasswd(m_dir.File("basic.htpasswd"), kUser, kPassword, m_error) ||
        !WriteHtdigest(m_dir.File("digest.htdigest"), kUser, kDigestRealm, kPassword, m_error) ||
        !GiveToUser(m_dir.Path(), kServiceUser, m_error)) {
        if (m_error.empty()) {
            m_error = "cannot prepare " + m_dir.Path();
        }
        return;
    }
    const Environment env = realm != nullptr ? realm->ServiceEnvironment() : Environment{};
    const std::string configPath = m_dir.File("apache.conf");
    const std::string errorLog = m_dir.File("error.log");
    // A port that was free when picked can be taken before Apache binds it. Only that outcome goes
    // round again, with a fresh port and a rewritten configuration; a listening server or any
    // other failure returns at once.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::vector<int> ports = FreePorts(1);
        if (ports.empty()) {
            m_error = "no free port";
            return;
        }
        if (!WriteTextFile(configPath, ApacheConfig(m_dir.Path(), m_docroot, ports[0], realm))) {
            m_error = "cannot write " + configPath;
            return;
        }
        // With -DFOREGROUND the started process stays the server itself instead of detaching, so
        // Pid() and the destruction of m_process act on the real server.
        m_process = std::make_unique<Process>(
            std::vector<std::string>{"apache2", "-f", configPath, "-DFOREGROUND"}, env, m_dir.File("apache.out"));
        std::string error;
        const StartOutcome outcome = WaitUntilListening(*m_process, ports, errorLog, kStartTimeout, error);
        if (outcome == StartOutcome::Listening) {
            m_port = ports[0];
            return;
        }
        m_process.reset();
        if (outcome == StartOutcome::Failed) {
            m_error = "apache2: " + error + LogTail(m_dir.File("apache.out"));
            return;
        }
    }
    m_error = "apache2: its port was taken on every attempt";
}

Apache::~Apache() = default;

// Gives -1 when no server is running. Check for that before passing it to kill, where -1 addresses
// every process the caller may signal.
pid_t Apache::Pid() const { return m_process ? m_process->Pid() : -1; }

// The path is appended as it is and so must begin with a slash.
std::string Apache::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::string Apache::LocalhostUrl(std::string_view path) const {
    return "http://localhost:" + std::to_string(m_port) + std::string(path);
}

// The result tells only whether the file was written: it is empty on failure, while an error from
// GiveToUser is dropped. The call covers the whole docroot because folders may have been created
// on the way to the file.
std::string Apache::PutFile(std::string_view relPath, std::uint64_t size) const {
    const std::string path = PutPatternFile(m_docroot, relPath, size);
    std::string ignored;
    GiveToUser(m_docroot, kServiceUser, ignored);
    return path;
}

std::string Apache::PutFile(std::string_view relPath, const std::string& content) const {
    const std::string path = PutContentFile(m_docroot, relPath, content);
    std::string ignored;
    GiveToUser(m_docroot, kServiceUser, ignored);
    return path;
}

// Reads the whole log anew on each call, so the entries run from the server's start. A log that
// cannot be read counts as empty.
std::vector<ApacheAccess> Apache::Accesses() const {
    std::vector<ApacheAccess> entries;
    for (const std::string& line : SplitLines(ReadTextFile(m_dir.File("access.log")).value_or(""))) {
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        const std::size_t third = line.find('\t', second + 1);
        if (third == std::string::npos) {
            continue;
        }
        // For "GET\t/a?x=1\t200\tbob" the tabs are at 3, 10 and 14: the URI is the 6 characters
        // from 4, the status the 3 from 11, and the user everything from 15.
        ApacheAccess entry;
        entry.method = line.substr(0, first);
        entry.uri = line.substr(first + 1, second - first - 1);
        entry.status = std::atoi(line.substr(second + 1, third - second - 1).c_str());
        entry.user = line.substr(third + 1);
        // Apache logs "-" for a request without an authenticated user; callers see an empty name.
        if (entry.user == "-") {
            entry.user.clear();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Apache writes the log line after handling the request, so a client can have its response before
// the entry exists. The count is the total since the start, not the number of new entries. At the
// deadline the result may hold fewer than count, and it can also hold more.
std::vector<ApacheAccess> Apache::WaitForAccesses(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<ApacheAccess> entries = Accesses();
    while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
        PollPause();
        entries = Accesses();
    }
    return entries;
}

}  // namespace peers
