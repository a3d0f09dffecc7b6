/*
 * Runs a tinyproxy on loopback with one BasicAuth login. The constructor checks the credentials,
 * then writes a config and starts the server, up to three times if the port gets taken in between.
 * Stopping is left to the Process handle.
 */
#include "peers/Tinyproxy.h"

#include "Startup.h"
#include "TextFiles.h"

namespace peers {
namespace {

constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);

// The config quotes nothing but paths, so the credentials must be single words.
bool IsConfigWord(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        // Rejects control characters, blanks, quotes, the comment sign and DEL. Where char is
        // signed, bytes from 0x80 up are negative and are refused as well.
        if (c <= ' ' || c == '"' || c == '#' || c == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string TinyproxyConfig(const std::string& dir, int port, const std::string& user, const std::string& password) {
    std::string c;
    c += "Port " + std::to_string(port) + "\n";
    c += "Listen 127.0.0.1\n";
    c += "PidFile \"" + dir + "/tinyproxy.pid\"\n";
    c += "LogFile \"" + dir + "/tinyproxy.log\"\n";
    c += "LogLevel Info\n";
    c += "Allow 127.0.0.1\n";
    c += "BasicAuth " + user + " " + password + "\n";
    c += "MaxClients 16\n";
    c += "Timeout 60\n";
    return c;
}

}  // namespace

Tinyproxy::Tinyproxy(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    // Checked before the config is written, where a blank would split a credential into two words.
    if (!IsConfigWord(m_user) || !IsConfigWord(m_password)) {
        m_error = "tinyproxy takes a user name and a password without blanks or quotes";
        return;
    }
    const std::string configPath = m_dir.File("tinyproxy.conf");
    const std::string output = m_dir.File("tinyproxy.out");
    const std::string log = m_dir.File("tinyproxy.log");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::vector<int> ports = FreePorts(1);
        if (ports.empty()) {
            m_error = "no free port";
            return;
        }
        if (!WriteTextFile(configPath, TinyproxyConfig(m_dir.Path(), ports[0], m_user, m_password))) {
            m_error = "cannot write " + configPath;
            return;
        }
        // With -d tinyproxy stays in the foreground, so the handle tracks the server itself. Its
        // console output goes to a different file than its log, and it is the log that gets
        // searched for "in use".
        m_process = std::make_unique<Process>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", configPath}, Environment{}, output);
        std::string error;
        const StartOutcome outcome = WaitUntilListening(*m_process, ports, log, kStartTimeout, error);
        if (outcome == StartOutcome::Listening) {
            m_port = ports[0];
            return;
        }
        // Destroying the handle stops a server that is still running before the next attempt. It
        // also makes Pid return -1 after a failed start.
        m_process.reset();
        if (outcome == StartOutcome::Failed) {
            m_error = "tinyproxy: " + error + LogTail(output);
            return;
        }
    }
    m_error = "tinyproxy: its port was taken on every attempt";
}

// Nothing more to do here: destroying m_process runs its Stop.
Tinyproxy::~Tinyproxy() = default;

pid_t Tinyproxy::Pid() const { return m_process ? m_process->Pid() : -1; }

std::string Tinyproxy::ProxyUrl() const { return "127.0.0.1:" + std::to_string(m_port); }

}  // namespace peers
