#pragma once

#include "peers/EmulatedLink.h"
#include "peers/Nginx.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

// A private nginx (single process) in the server namespace of an EmulatedLink, on the link's
// server address: plain HTTP on port 80, and on port 443 HTTPS with TLS 1.3 only and HTTP/2
// offered (SharedPki().linkServerCert). Connections stay open for any number of requests.
// /files/NAME serves Docroot()/NAME, over HTTPS /capped/NAME the same at 2 MiB/s for each
// request, and every request is logged with nginx's serial number of its connection. The link must outlive it.
class LinkNginx {
public:
    explicit LinkNginx(const EmulatedLink& link);
    ~LinkNginx();
    LinkNginx(const LinkNginx&) = delete;
    LinkNginx& operator=(const LinkNginx&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // "http://10.77.0.1" + path, and the same over HTTPS: reachable from the client namespace.
    std::string HttpUrl(std::string_view path) const;
    std::string HttpsUrl(std::string_view path) const;

    const std::string& Docroot() const { return m_docroot; }
    // Writes content, or size bytes of PatternBytes(0, size), to Docroot()/relPath; the
    // file's path, or empty on failure.
    std::string PutFile(std::string_view relPath, const std::string& content) const;
    std::string PutFile(std::string_view relPath, std::uint64_t size) const;

    // Every request nginx has finished so far, oldest first; requests whose response the
    // client has fully received are always in it.
    std::vector<AccessEntry> Accesses() const;

private:
    const EmulatedLink& m_link;
    TempDir m_dir;
    std::string m_docroot;
    std::unique_ptr<Process> m_process;
    std::string m_error;
};

// How many connections carried entries[from] and those after it.
std::size_t DistinctConnections(const std::vector<AccessEntry>& entries, std::size_t from = 0);

}  // namespace peers
