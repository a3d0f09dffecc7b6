#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace peers {

struct HttpRequest {
    std::string method;
    std::string target;                          // as sent: path and query
    std::string version;                         // "HTTP/1.1"
    std::map<std::string, std::string> headers;  // lower-cased names; repeated ones joined by ", "
    std::string body;                            // a Content-Length body

    // The value of a header (name in any case), empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One accepted client connection, handed to a route's handler for one request. Every wait
// in it ends when the server is destroyed.
class Connection {
public:
    const HttpRequest& Request() const { return m_request; }

    // Writes raw bytes; false once the client has gone (or the server stops).
    bool Send(std::string_view raw);
    // A status line, the headers, Content-Length unless the headers give Content-Length or
    // Transfer-Encoding, then the body.
    bool Respond(int status, const Headers& headers = {}, std::string_view body = {});
    // Blocks until the server is destroyed.
    void StallUntilStopped();
    // Blocks for the duration; false if the server stopped first.
    bool StallFor(std::chrono::milliseconds duration);
    // Ends the connection with a FIN.
    void Close();
    // Ends the connection with a RST (SO_LINGER 0).
    void Reset();

    bool Closed() const { return m_fd < 0; }

private:
    friend class FaultServer;
    Connection(int fd, int stopFd) : m_fd(fd), m_stopFd(stopFd) {}
    bool ReadRequest(std::size_t maxHeaderBytes);

    int m_fd;
    int m_stopFd;
    HttpRequest m_request;
    std::string m_pending;  // bytes read past the current request
};

// Our own small HTTP/1.1 server on 127.0.0.1, for misbehaviour no real server shows. Each
// connection is served on its own thread, request after request (keep-alive) until the
// handler closes it or the client does. A route "/x" matches that path exactly, a route
// ending in '/' every path under it; the query is ignored. Unrouted paths get 404.
class FaultServer {
public:
    using Handler = std::function<void(Connection&)>;

    FaultServer();
    // Unblocks every handler, closes every connection and joins every thread.
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }

    void Route(const std::string& path, Handler handler);
    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path
    std::string Url(std::string_view path) const;

    std::vector<HttpRequest> Requests() const;
    std::size_t ConnectionCount() const { return m_connectionCount.load(); }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void Serve(int fd);
    Handler FindHandler(const std::string& target) const;
    void JoinFinishedWorkers();

    int m_listenFd = -1;
    int m_stopFd = -1;
    int m_port = -1;
    std::string m_error;
    std::atomic<std::size_t> m_connectionCount{0};

    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    std::vector<HttpRequest> m_requests;

    std::list<Worker> m_workers;  // touched by the accept thread only, until it is joined
    std::thread m_acceptThread;
};

}  // namespace peers
