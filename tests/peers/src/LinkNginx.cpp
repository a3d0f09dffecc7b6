/*
 * Runs nginx inside the server side of an emulated link, serving one folder of files over HTTP and
 * over TLS with HTTP/2, and reads its access log back for tests. The constructor checks the link,
 * the temporary directory and the test certificates, writes the configuration, starts nginx and
 * waits until both ports accept connections. Tests then put files in the folder, fetch them by URL
 * and look at the logged requests, for instance to count the connections used.
 */
#include "peers/LinkNginx.h"

#include "DocrootFiles.h"
#include "LogBarrier.h"
#include "NetworkNamespace.h"
#include "NginxConfig.h"
#include "Ownership.h"
#include "Startup.h"
#include "TextFiles.h"
#include "peers/Pki.h"

#include <filesystem>
#include <set>

namespace peers {
namespace {

// The server namespace is the link's alone, so its well-known ports are always free.
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr auto kStartTimeout = std::chrono::seconds(10);

// Builds the whole configuration as text. The pid, lock, log and temporary paths all lie in dir,
// so nginx does not fall back on its built-in locations, which the test's user may be unable to
// write.
std::string LinkNginxConfig(const std::string& dir, const std::string& docroot) {
    const Pki& pki = SharedPki();
    const std::string address = EmulatedLink::kServerAddress;
    std::string c;
    // These two lines keep nginx a single foreground process, so the process started is the one
    // that serves and can be watched and ended directly.
    c += "daemon off;\n";
    c += "master_process off;\n";
    if (RunningAsRoot()) {
        c += "user root root;\n";  // the default (nobody) could not read the 0700 temp dirs
    }
    c += "pid " + dir + "/nginx.pid;\n";
    c += "lock_file " + dir + "/nginx.lock;\n";
    c += "error_log " + dir + "/error.log info;\n";
    c += "events { worker_connections 1024; }\n";
    c += "http {\n";
    c += "  default_type application/octet-stream;\n";
    c += "  sendfile on;\n";
    c += "  server_tokens off;\n";
    c += "  ssl_protocols TLSv1.3;\n";
    c += "  keepalive_timeout 60s;\n";
    // Set high so that nginx does not close a busy connection after its default number of
    // requests, which would raise the connection count a test sees.
    c += "  keepalive_requests 1000000;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c += "  " + std::string(kind) + "_temp_path " + dir + "/" + kind + ";\n";
    }
    c += NginxAccessLogLines(dir);
    c += "  server {\n";
    c += "    listen " + address + ":" + std::to_string(kHttpPort) + ";\n";
    // Not logged, so the barrier's own requests do not show up in Accesses.
    c += "    location = " + std::string(kNginxLogBarrier) + " { access_log off; return 204; }\n";
    // The location and the alias both end in '/', so "/files/a.bin" maps to a.bin directly in
    // docroot.
    c += "    location /files/ { alias " + docroot + "/; }\n";
    c += "  }\n";
    c += "  server {\n";
    c += "    listen " + address + ":" + std::to_string(kHttpsPort) + " ssl http2;\n";
    c += "    ssl_certificate " + pki.linkServerCert + ";\n";
    c += "    ssl_certificate_key " + pki.linkServerKey + ";\n";
    c += "    location /files/ { alias " + docroot + "/; }\n";
    // A cap on each request, as many mirrors have.
    c += "    location /capped/ { alias " + docroot + "/; limit_rate 2m; }\n";
    c += "  }\n";
    c += "}\n";
    return c;
}

}  // namespace

LinkNginx::LinkNginx(const EmulatedLink& link) : m_link(link) {
    if (!link.Ok()) {
        m_error = "no link: " + link.Error();
        return;
    }
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    // Checked before the configuration is built, since that takes the certificate and key paths
    // from it.
    if (!SharedPki().Ok()) {
        m_error = "test PKI: " + SharedPki().Error();
        return;
    }
    m_docroot = m_dir.File("docroot");
    std::error_code failed;
    std::filesystem::create_directories(m_docroot, failed);
    const std::string configPath = m_dir.File("nginx.conf");
    if (failed || !WriteTextFile(configPath, LinkNginxConfig(m_dir.Path(), m_docroot))) {
        m_error = "cannot prepare " + m_dir.Path();
        return;
    }
    const std::string errorLog = m_dir.File("error.log");
    // The -e option sends errors to the same log even before nginx has read its configuration, so
    // the tail reported below can show why a start failed.
    m_process =
        std::make_unique<Process>(link.InServer({"nginx", "-p", m_dir.Path() + "/", "-c", configPath, "-e", errorLog}),
            Environment{}, m_dir.File("nginx.out"));
    if (!m_process->Ok()) {
        m_error = "nginx: " + m_process->Error();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool listening = false;
    std::string error;
    const auto accepts = [](int port) {
        return TryConnect(EmulatedLink::kServerAddress, port, std::chrono::seconds(1)) == ConnectOutcome::Accepted;
    };
    // The probes have to run in the namespace where nginx listens. The lambda reports through
    // listening, while the return value tells only whether the namespace was entered.
    const bool entered = InNetworkNamespace(
        link.ServerNamespace(),
        [&] {
            // Ends early if nginx exits. The deadline is checked only between rounds, and a round
            // may wait up to a second for each port, so the whole wait can run a little past it.
            while (!listening && m_process->Running() && std::chrono::steady_clock::now() < deadline) {
                listening = accepts(kHttpPort) && accepts(kHttpsPort);
                if (!listening) {
                    PollPause();
                }
            }
        },
        error);
    if (!entered) {
        m_error = error;
    } else if (!listening) {
        m_error = "nginx did not listen in time: " + LogTail(errorLog);
    }
}

LinkNginx::~LinkNginx() = default;

// Neither URL needs a port, because 80 and 443 are the defaults of their schemes. The path must
// bring its own leading '/'.
std::string LinkNginx::HttpUrl(std::string_view path) const {
    return std::string("http://") + EmulatedLink::kServerAddress + std::string(path);
}

std::string LinkNginx::HttpsUrl(std::string_view path) const {
    return std::string("https://") + EmulatedLink::kServerAddress + std::string(path);
}

std::string LinkNginx::PutFile(std::string_view relPath, const std::string& content) const {
    return PutContentFile(m_docroot, relPath, content);
}

std::string LinkNginx::PutFile(std::string_view relPath, std::uint64_t size) const {
    return PutPatternFile(m_docroot, relPath, size);
}

// The barrier comes first and the log is read after it; reading first could miss requests that are
// only now being logged. A log that cannot be read gives an empty list, and lines that do not
// parse are left out.
std::vector<AccessEntry> LinkNginx::Accesses() const {
    std::string ignored;
    InNetworkNamespace(
        m_link.ServerNamespace(), [] { NginxLogBarrier(EmulatedLink::kServerAddress, kHttpPort); }, ignored);
    std::vector<AccessEntry> entries;
    for (const std::string& line : SplitLines(ReadTextFile(NginxAccessLogPath(m_dir.Path())).value_or(""))) {
        AccessEntry entry;
        if (ParseAccessLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Counts the different connection numbers from index from onwards, so a test can leave out earlier
// requests. Connections 7, 7, 9 with from 1 give 2; a from at or past the end gives 0.
std::size_t DistinctConnections(const std::vector<AccessEntry>& entries, std::size_t from) {
    std::set<std::uint64_t> seen;
    for (std::size_t i = from; i < entries.size(); ++i) {
        seen.insert(entries[i].connection);
    }
    return seen.size();
}

}  // namespace peers
