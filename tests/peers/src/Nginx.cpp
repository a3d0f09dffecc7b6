/*
 * Starts a private nginx in a temporary directory and gives tests its URLs, files and access log.
 * The constructor does the whole start: docroot, ports, configuration, process, then the wait for
 * the listeners. A failure leaves its reason in m_error and ends the constructor early, and the
 * port members are set only once nginx listens. Log reads first pass the barrier, so that they
 * include the requests already answered.
 */
#include "peers/Nginx.h"

#include "DocrootFiles.h"
#include "LogBarrier.h"
#include "NginxConfig.h"
#include "Ownership.h"
#include "Startup.h"
#include "TextFiles.h"
#include "peers/Pki.h"

#include <filesystem>

namespace peers {
namespace {

constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

Nginx::Nginx() {
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    // Checked before the configuration is written, because that names the PKI's certificate and
    // key files.
    if (!SharedPki().Ok()) {
        m_error = "test PKI: " + SharedPki().Error();
        return;
    }
    m_docroot = m_dir.File("docroot");
    std::error_code failed;
    std::filesystem::create_directories(m_docroot, failed);
    if (failed) {
        m_error = "cannot create " + m_docroot + ": " + failed.message();
        return;
    }
    // The fixed target of the redirect locations in the configuration, so it has to exist before a
    // test follows one.
    PutFile("redirected.bin", std::uint64_t{4096});

    NginxLayout layout;
    layout.dir = m_dir.Path();
    layout.docroot = m_docroot;
    layout.asRoot = RunningAsRoot();
    const std::string configPath = m_dir.File("nginx.conf");
    const std::string errorLog = m_dir.File("error.log");
    // The ports are chosen before nginx binds them, so someone else can take one in between. Each
    // attempt therefore picks new ports and writes the configuration again.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::vector<int> ports = FreePorts(1 + kTlsServers);
        if (ports.empty()) {
            m_error = "no free ports";
            return;
        }
        layout.httpPort = ports[0];
        // ports[0] is the plain server's; the others fill tlsPorts in order, where a Tls value is
        // the index.
        std::copy(ports.begin() + 1, ports.end(), layout.tlsPorts.begin());
        if (!WriteTextFile(configPath, NginxConfig(layout))) {
            m_error = "cannot write " + configPath;
            return;
        }
        m_process = std::make_unique<Process>(
            std::vector<std::string>{"nginx", "-p", m_dir.Path() + "/", "-c", configPath, "-e", errorLog},
            Environment{}, m_dir.File("nginx.out"));
        std::string error;
        const StartOutcome outcome = WaitUntilListening(*m_process, ports, errorLog, kStartTimeout, error);
        if (outcome == StartOutcome::Listening) {
            m_httpPort = layout.httpPort;
            m_tlsPorts = layout.tlsPorts;
            return;
        }
        // Any outcome but Listening drops this process. Failed then ends the start, while the
        // remaining case goes round again with other ports.
        m_process.reset();
        if (outcome == StartOutcome::Failed) {
            m_error = "nginx: " + error;
            return;
        }
    }
    m_error = "nginx: its ports were taken on every attempt";
}

Nginx::~Nginx() = default;

// -1 after a failed start, since the constructor then leaves m_process empty.
pid_t Nginx::Pid() const { return m_process ? m_process->Pid() : -1; }

int Nginx::HttpsPort(Tls server) const { return m_tlsPorts[static_cast<std::size_t>(server)]; }

std::string Nginx::HttpUrl(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + std::string(path);
}

// Uses localhost where HttpUrl uses 127.0.0.1. The /cross/ locations redirect to the opposite name
// in each case, so they lead to another host.
std::string Nginx::HttpsUrl(Tls server, std::string_view path) const {
    return "https://localhost:" + std::to_string(HttpsPort(server)) + std::string(path);
}

std::string Nginx::PutFile(std::string_view relPath, std::uint64_t size) const {
    return PutPatternFile(m_docroot, relPath, size);
}

std::string Nginx::PutFile(std::string_view relPath, const std::string& content) const {
    return PutContentFile(m_docroot, relPath, content);
}

std::vector<std::string> Nginx::AccessLog() const {
    // The barrier's result is not used: if it fails, the log is read as it stands.
    if (m_httpPort > 0) {
        NginxLogBarrier("127.0.0.1", m_httpPort);
    }
    return SplitLines(ReadTextFile(NginxAccessLogPath(m_dir.Path())).value_or(""));
}

std::vector<AccessEntry> Nginx::Accesses() const {
    std::vector<AccessEntry> entries;
    for (const std::string& line : AccessLog()) {
        // A new entry for each line, because ParseAccessLine may have filled some fields before it
        // returns false. Such lines are left out, so the result can be shorter than AccessLog.
        AccessEntry entry;
        if (ParseAccessLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

}  // namespace peers
