#pragma once

#include "peers/Process.h"
#include "peers/TempDir.h"

#include <memory>
#include <string>

namespace peers {

// A private tinyproxy on 127.0.0.1 that requires Basic proxy credentials. Without any it
// answers 407 with a Proxy-Authenticate challenge; with a wrong password it answers 401
// with WWW-Authenticate, not 407: a client must not take that for the origin server's 401.
class Tinyproxy {
public:
    explicit Tinyproxy(std::string user = "proxyuser", std::string password = "proxypass");
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }
    pid_t Pid() const;

    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }

    int Port() const { return m_port; }
    // "127.0.0.1:PORT"
    std::string ProxyUrl() const;

private:
    TempDir m_dir;
    std::string m_user;
    std::string m_password;
    int m_port = -1;
    std::unique_ptr<Process> m_process;
    std::string m_error;
};

}  // namespace peers
