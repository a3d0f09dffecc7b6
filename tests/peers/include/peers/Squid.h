#pragma once

#include "peers/Process.h"
#include "peers/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace peers {

// The one authentication scheme a Squid instance demands (407 with that challenge only).
// Ntlm accepts any NTLM credentials, so a wrong NTLM password cannot be refused.
enum class ProxyAuth { Basic, Digest, Ntlm };

// "Basic", "Digest" or "Ntlm": a name for test output.
std::string ProxyAuthName(ProxyAuth scheme);

// One line of the access log.
struct ProxyAccess {
    std::string method;
    std::string url;   // as requested: an absolute URL, or host:port for CONNECT
    int status = 0;    // the status sent to the client
    std::string user;  // the authenticated user, empty if none
};

// A private squid forward proxy on 127.0.0.1 that lets through (HTTP and CONNECT, to any
// port) only clients authenticated with the instance's scheme, and caches nothing. Runs
// under its own instance name; as root it drops to the user proxy. Stopping takes about
// two seconds, so a test suite should share one instance.
class Squid {
public:
    static constexpr const char* kRealm = "Tolvarn Proxy";

    explicit Squid(ProxyAuth scheme, std::string user = "proxyuser", std::string password = "proxypass");
    ~Squid();
    Squid(const Squid&) = delete;
    Squid& operator=(const Squid&) = delete;

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }
    pid_t Pid() const;

    ProxyAuth Scheme() const { return m_scheme; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }

    int Port() const { return m_port; }
    // "127.0.0.1:PORT"
    std::string ProxyUrl() const;

    // Every request squid has logged so far, oldest first. squid logs a request after it
    // has answered it, so a test that needs one waits for it with WaitForAccesses.
    std::vector<ProxyAccess> Accesses() const;
    // Polls Accesses() until it holds at least count entries or the timeout passes.
    std::vector<ProxyAccess> WaitForAccesses(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    TempDir m_dir;
    ProxyAuth m_scheme;
    std::string m_user;
    std::string m_password;
    int m_port = -1;
    std::string m_instance;  // squid's -n name, which keys its shared memory
    std::unique_ptr<Process> m_process;
    std::string m_error;
};

}  // namespace peers
