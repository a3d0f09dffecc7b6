/*
 * Runs a Squid proxy on loopback that demands a login, and reads back which requests it logged.
 * The constructor puts the password file and the config into a temporary directory, starts the
 * server and waits for its port, repeating with a new port and instance name if the port was lost.
 * Accesses parses the log format that SquidConfig defines, so the two must change together. The
 * destructor stops the server before it clears the shared memory.
 */
#include "peers/Squid.h"

#include "Ownership.h"
#include "PasswordFiles.h"
#include "Startup.h"
#include "TextFiles.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace peers {

std::string ProxyAuthName(ProxyAuth scheme) {
    switch (scheme) {
        case ProxyAuth::Basic:
            return "Basic";
        case ProxyAuth::Digest:
            return "Digest";
        case ProxyAuth::Ntlm:
            return "Ntlm";
    }
    return {};
}
namespace {

// Only a lost port uses up further attempts; other failures end the start at once.
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(15);
constexpr const char* kHelpers = "/usr/lib/squid/";

// squid keys its shared memory by instance name, so two instances must never share one.
std::string UniqueInstanceName() {
    static std::atomic<int> counter{0};
    // The pid separates test processes and the counter the instances within one, as in
    // tolvarn4711n2. The "n" between them keeps pid 1 with count 11 apart from pid 11 with count
    // 1.
    return "tolvarn" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
}

// squid removes its shared memory (/dev/shm/NAME-*) only on a clean stop; what a kill
// left behind goes too.
void RemoveSharedMemory(const std::string& instance) {
    std::error_code ignored;
    for (std::filesystem::directory_iterator entry("/dev/shm", ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        // The dash is part of the prefix so that instance ...n1 does not match the files of
        // ...n10.
        if (entry->path().filename().string().rfind(instance + "-", 0) == 0)
            std::filesystem::remove(entry->path(), ignored);
    }
}

std::string AuthLines(ProxyAuth scheme, const std::string& dir) {
    std::string kind;
    std::string program;
    switch (scheme) {
        case ProxyAuth::Basic:
            kind = "basic";
            program = std::string(kHelpers) + "basic_ncsa_auth " + dir + "/passwd";
            break;
        case ProxyAuth::Digest:
            kind = "digest";
            program = std::string(kHelpers) + "digest_file_auth " + dir + "/passwd";
            break;
        case ProxyAuth::Ntlm:
            kind = "ntlm";
            program = std::string(kHelpers) + "ntlm_fake_auth";
            break;
    }
    std::string lines = "auth_param " + kind + " program " + program + "\n";
    lines += "auth_param " + kind + " children 1 startup=1 idle=1\n";
    // The NTLM helper is given no password file, and its scheme gets no realm line.
    if (scheme != ProxyAuth::Ntlm) {
        lines += "auth_param " + kind + " realm " + Squid::kRealm + "\n";
    }
    return lines;
}

std::string SquidConfig(ProxyAuth scheme, const std::string& dir, int port) {
    std::string c;
    c += "http_port 127.0.0.1:" + std::to_string(port) + "\n";
    c += "visible_hostname tolvarn-proxy\n";
    c += "pid_filename " + dir + "/squid.pid\n";
    c += "cache_log " + dir + "/cache.log\n";
    // Method, URL, status and user, in the order in which Accesses extracts them.
    c += "logformat tolvarn %rm %ru %>Hs %un\n";
    c += "access_log stdio:" + dir + "/access.log tolvarn\n";
    c += "cache_store_log none\n";
    c += "coredump_dir " + dir + "\n";
    c += "cache deny all\n";
    c += "cache_mem 0 MB\n";
    c += "icp_port 0\n";
    c += "htcp_port 0\n";
    c += "pinger_enable off\n";
    c += "netdb_filename none\n";
    // On SIGTERM squid otherwise waits for open client connections, which could use up
    // kStopTimeout.
    c += "shutdown_lifetime 0 seconds\n";
    // Tests name hosts by address or as localhost; no DNS server is ever asked.
    c += "dns_nameservers 127.0.0.1\n";
    // Must come before the acl line: squid accepts a proxy_auth acl only once a scheme is
    // configured.
    c += AuthLines(scheme, dir);
    c += "acl authed proxy_auth REQUIRED\n";
    // The first matching rule decides, so the allow has to precede the general deny.
    c += "http_access allow authed\n";
    c += "http_access deny all\n";
    return c;
}

bool WritePasswords(ProxyAuth scheme, const std::string& path, const std::string& user, const std::string& password,
    std::string& error) {
    switch (scheme) {
        case ProxyAuth::Basic:
            return WriteHtpasswd(path, user, password, error);
        case ProxyAuth::Digest:
            // The digest helper reads plain user:password lines, whereas Basic goes through
            // WriteHtpasswd. NTLM writes no file at all.
            if (!WriteTextFile(path, user + ":" + password + "\n")) {
                error = "cannot write " + path;
                return false;
            }
            return true;
        case ProxyAuth::Ntlm:
            return true;
    }
    return true;
}

}  // namespace

Squid::Squid(ProxyAuth scheme, std::string user, std::string password)
    : m_scheme(scheme), m_user(std::move(user)), m_password(std::move(password)) {
    if (!m_dir.Ok()) {
        m_error = m_dir.Error();
        return;
    }
    // squid will not serve as root: it drops to proxy, which must own its files.
    if (!WritePasswords(m_scheme, m_dir.File("passwd"), m_user, m_password, m_error) ||
        !GiveToUser(m_dir.Path(), "proxy", m_error)) {
        return;
    }
    const std::string configPath = m_dir.File("squid.conf");
    const std::string cacheLog = m_dir.File("cache.log");
    // Each round rewrites the config, because the port is part of it, and takes a fresh instance
    // name.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::vector<int> ports = FreePorts(1);
        if (ports.empty()) {
            m_error = "no free port";
            return;
        }
        if (!WriteTextFile(configPath, SquidConfig(m_scheme, m_dir.Path(), ports[0]))) {
            m_error = "cannot write " + configPath;
            return;
        }
        m_instance = UniqueInstanceName();
        // With -N squid stays in the foreground, so the Process handle refers to the server itself
        // and not to a launcher that exits.
        m_process =
            std::make_unique<Process>(std::vector<std::string>{"squid", "-N", "-n", m_instance, "-f", configPath},
                Environment{}, m_dir.File("squid.out"));
        std::string error;
        const StartOutcome outcome = WaitUntilListening(*m_process, ports, cacheLog, kStartTimeout, error);
        if (outcome == StartOutcome::Listening) {
            m_port = ports[0];
            return;
        }
        // Needed after a timeout too, when the server may still be running. Its shared memory is
        // removed only after it has been stopped.
        m_process->Stop(SIGTERM, kStopTimeout);
        m_process.reset();
        RemoveSharedMemory(m_instance);
        // A taken port falls through to the next attempt; any other failure would just repeat
        // itself.
        if (outcome == StartOutcome::Failed) {
            m_error = "squid: " + error + LogTail(m_dir.File("squid.out"));
            return;
        }
    }
    m_error = "squid: its port was taken on every attempt";
}

Squid::~Squid() {
    // Null when no start succeeded. The members outlive this body, so the temporary directory
    // still exists while squid shuts down.
    if (m_process) {
        m_process->Stop(SIGTERM, kStopTimeout);
        RemoveSharedMemory(m_instance);
    }
}

pid_t Squid::Pid() const { return m_process ? m_process->Pid() : -1; }

std::string Squid::ProxyUrl() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<ProxyAccess> Squid::Accesses() const {
    std::vector<ProxyAccess> entries;
    // A log that does not exist yet counts as empty.
    for (const std::string& line : SplitLines(ReadTextFile(m_dir.File("access.log")).value_or(""))) {
        std::istringstream fields(line);
        ProxyAccess entry;
        // Connections that closed without a request (such as the start-up probe) are no requests.
        if (fields >> entry.method >> entry.url >> entry.status >> entry.user &&
            entry.url.rfind("error:transaction-end-before-headers", 0) != 0) {
            // squid logs "-" for a missing value.
            if (entry.user == "-") {
                entry.user.clear();
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Returns whatever is there at the end: fewer than count after a timeout, possibly more otherwise,
// so callers must check the size. Polling is needed because squid may log a request after the
// client already has its reply.
std::vector<ProxyAccess> Squid::WaitForAccesses(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<ProxyAccess> entries = Accesses();
    while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
        PollPause();
        entries = Accesses();
    }
    return entries;
}

}  // namespace peers
