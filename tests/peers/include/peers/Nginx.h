#pragma once

#include "peers/Process.h"
#include "peers/TempDir.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

// The TLS servers of an Nginx, each on its own port, each presenting one certificate of
// SharedPki(): Good the server certificate, ClientCertRequired the same plus a required
// client certificate from caCert (without one nginx answers HTTP 400), Http2 the server
// certificate on a server that offers HTTP/2 in the TLS handshake.
enum class Tls { Good, Expired, WrongHost, WrongUsage, UnknownCa, SelfSigned, ClientCertRequired, Http2 };

// One line of the access log; empty strings where the request had no such header.
struct AccessEntry {
    int port = 0;  // the server port the request came in on
    std::string method;
    std::string uri;
    std::string protocol;
    int status = 0;
    std::uint64_t bodyBytes = 0;
    std::string range;
    bool authorization = false;  // whether an Authorization header came (never its value)
    std::string userAgent;
    std::string referer;
    std::string accept;
    std::string host;
    std::uint64_t connection = 0;  // nginx's serial number of the connection
    std::string tlsProtocol;       // as negotiated, "TLSv1.3" say; empty on the plain server
    std::string tlsCipher;         // OpenSSL's name of the cipher suite
};

// A private nginx (single process) with a plain HTTP server and one server per Tls value.
// Locations on every server:
//   /files/NAME      static files from Docroot(), byte ranges on (206, past the end 416)
//   /slow/NAME       the same files at 64 KiB/s
//   /capped/NAME     the same files at 1 MiB/s for each request
//   /redirect/N      302 to /redirect/N-1, and /redirect/1 to /files/redirected.bin (N <= 64)
//   /cross/NAME      302 to the same file under the other host name: from the plain server
//                    to http://localhost:PORT/files/NAME, from a TLS server to
//                    https://127.0.0.1:PORT/files/NAME
//   /status/CODE     that status with the body "status CODE\n" (200-299 and 400-599 but 444;
//                    301, 302, 303, 307, 308 redirect to /files/redirected.bin)
// and on the Good TLS server /https-to-http/NAME: 302 to http://127.0.0.1:HTTPPORT/files/NAME
// (/https-to-http alone to /files/redirected.bin). Docroot() starts with redirected.bin,
// 4096 bytes of PatternBytes.
class Nginx {
public:
    Nginx();
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }
    pid_t Pid() const;

    int HttpPort() const { return m_httpPort; }
    int HttpsPort(Tls server) const;
    // "http://127.0.0.1:PORT" + path
    std::string HttpUrl(std::string_view path) const;
    // "https://localhost:PORT" + path
    std::string HttpsUrl(Tls server, std::string_view path) const;

    const std::string& Docroot() const { return m_docroot; }
    // Writes size bytes of PatternBytes(0, size) to Docroot()/relPath; returns the file's path.
    std::string PutFile(std::string_view relPath, std::uint64_t size) const;
    std::string PutFile(std::string_view relPath, const std::string& content) const;

    // Every request nginx has finished so far, oldest first. Requests whose response the
    // client has fully received are always in it.
    std::vector<std::string> AccessLog() const;
    std::vector<AccessEntry> Accesses() const;

    static constexpr std::size_t kTlsServers = 8;

private:
    TempDir m_dir;
    std::string m_docroot;
    int m_httpPort = -1;
    std::array<int, kTlsServers> m_tlsPorts{};
    std::unique_ptr<Process> m_process;
    std::string m_error;
};

}  // namespace peers
