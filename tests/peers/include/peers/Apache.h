#pragma once

#include "peers/Process.h"
#include "peers/TempDir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

class Kerberos;

// One line of the access log.
struct ApacheAccess {
    std::string method;
    std::string uri;  // path and query
    int status = 0;
    std::string user;  // the authenticated user, empty if none
};

// A private Apache httpd (one child, a few threads) on 127.0.0.1 serving Docroot() with
// server authentication in front of these folders:
//   /basic/NAME      Basic, realm kBasicRealm
//   /digest/NAME     Digest (MD5, qop=auth), realm kDigestRealm
//   /negotiate/NAME  Negotiate (Kerberos 5 only) for HTTP/localhost of the given realm;
//                    only when a realm is given. Reach it by the host name: LocalhostUrl().
//   /negotiate-bound/NAME  the same, with the login bound to its connection: later requests
//                    on that connection need no credentials.
// Everything else in Docroot() is served without authentication. The user is kUser with
// kPassword on both password locations.
class Apache {
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "secret";
    static constexpr const char* kBasicRealm = "Tolvarn Basic";
    static constexpr const char* kDigestRealm = "Tolvarn Digest";

    // The realm must outlive the server.
    explicit Apache(const Kerberos* realm = nullptr);
    ~Apache();
    Apache(const Apache&) = delete;
    Apache& operator=(const Apache&) = delete;

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }
    pid_t Pid() const;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path
    std::string Url(std::string_view path) const;
    // "http://localhost:PORT" + path
    std::string LocalhostUrl(std::string_view path) const;

    const std::string& Docroot() const { return m_docroot; }
    // Writes size bytes of PatternBytes(0, size) to Docroot()/relPath; returns the file's path.
    std::string PutFile(std::string_view relPath, std::uint64_t size) const;
    std::string PutFile(std::string_view relPath, const std::string& content) const;

    // Every request Apache has logged so far, oldest first. A request is logged just after
    // its response is sent, so a test that needs one waits for it with WaitForAccesses.
    std::vector<ApacheAccess> Accesses() const;
    // Polls Accesses() until it holds at least count entries or the timeout passes.
    std::vector<ApacheAccess> WaitForAccesses(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    TempDir m_dir;
    std::string m_docroot;
    int m_port = -1;
    std::unique_ptr<Process> m_process;
    std::string m_error;
};

}  // namespace peers
