/*
 * Runs an HTTP server on the loopback address whose routes are handlers that get the connection
 * itself, so they can answer, stall, close or reset it. The accept thread gives each connection a
 * worker thread, which reads a request, records it and calls the handler found for its path, until
 * the connection ends. One eventfd is the stop signal: it is written once, in the destructor, and
 * not read here, so it stays readable and wakes every later wait too. The routes and the recorded
 * requests are shared between threads under m_mutex.
 */
#include "peers/FaultServer.h"

#include "HttpText.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peers {
namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Failed covers a timeout as well as an error of poll.
enum class Ready { Yes, Stopped, Failed };

// Waits until fd is ready for events or the server's stop event fires; timeoutMs -1 waits on.
Ready WaitFor(int fd, short events, int stopFd, int timeoutMs = -1) {
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(entries, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Ready::Failed;
        }
        // The stop event is looked at first, so it wins over data that is ready at the same
        // moment.
        if (entries[1].revents != 0) {
            return Ready::Stopped;
        }
        // An error or hang-up on fd also counts as Yes; the caller's next send or recv then
        // reports it.
        return ready == 0 ? Ready::Failed : Ready::Yes;
    }
}

}  // namespace

// The lookup lowers the name because ParseRequestHead stores names in lower case. A missing header
// and an empty one both give an empty string; HasHeader tells them apart.
std::string HttpRequest::Header(std::string_view name) const {
    const auto found = headers.find(LowerCase(name));
    return found == headers.end() ? std::string() : found->second;
}

bool HttpRequest::HasHeader(std::string_view name) const { return headers.count(LowerCase(name)) != 0; }

bool Connection::Send(std::string_view raw) {
    while (!raw.empty()) {
        if (m_fd < 0) {
            return false;
        }
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and could end
        // the whole test process.
        const ssize_t sent = ::send(m_fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            raw.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // The socket is non-blocking, so a full send buffer leads here, where the stop event
            // can still end the wait.
            if (WaitFor(m_fd, POLLOUT, m_stopFd) != Ready::Yes) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool Connection::Respond(int status, const Headers& headers, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    // A length or transfer encoding given by the handler suppresses the automatic one. A handler
    // can thus announce Content-Length 100, send 10 bytes and close.
    bool framed = false;
    for (const auto& [name, value] : headers) {
        const std::string lower = LowerCase(name);
        framed = framed || lower == "content-length" || lower == "transfer-encoding";
        head += name + ": " + value + "\r\n";
    }
    if (!framed) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    return Send(head) && Send(body);
}

void Connection::StallUntilStopped() {
    pollfd entry{m_stopFd, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

// True if the whole duration passed, false if the server is stopping or poll failed.
bool Connection::StallFor(std::chrono::milliseconds duration) {
    pollfd entry{m_stopFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // The time left is worked out anew after each signal, so interruptions do not lengthen the
        // stall: 250 ms interrupted after 100 leaves about 150. It is kept from going negative,
        // which poll would take as no timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            return false;
        }
        if (ready == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void Connection::Close() {
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
        // Unread input would turn the close into a RST; drop what has already arrived.
        char sink[4096];
        while (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(m_fd);
        // Marks the connection closed, so Send fails and a further Close or Reset does nothing.
        m_fd = -1;
    }
}

void Connection::Reset() {
    if (m_fd >= 0) {
        // Lingering with a zero timeout makes close drop unsent data and send a RST instead of a
        // FIN.
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(m_fd);
        m_fd = -1;
    }
}

// Bytes read beyond one request stay in m_pending and begin the next, so pipelined requests work.
// False means end of input, a malformed or too large request, a socket error or a stop; m_request
// then keeps its former value.
bool Connection::ReadRequest(std::size_t maxHeaderBytes) {
    char buffer[16 * 1024];
    const auto readMore = [&]() {
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                m_pending.append(buffer, static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0) {
                return false;
            }
            if (errno == EINTR) {
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || WaitFor(m_fd, POLLIN, m_stopFd) != Ready::Yes) {
                return false;
            }
        }
    };
    std::size_t headEnd = std::string::npos;
    while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
        // The limit is tested before each further read, so the buffer may pass it by up to one 16
        // KiB read.
        if (m_pending.size() > maxHeaderBytes || !readMore()) {
            return false;
        }
    }
    HttpRequest request;
    if (!ParseRequestHead(std::string_view(m_pending).substr(0, headEnd), request)) {
        return false;
    }
    // Drops the head and the 4 bytes of its blank line: "GET / HTTP/1.1" alone has headEnd 14, so
    // 18 bytes go.
    m_pending.erase(0, headEnd + 4);
    const std::string length = request.Header("content-length");
    if (!length.empty()) {
        std::size_t bodyBytes = 0;
        // Repeated Content-Length lines arrive joined, as in "5, 5", which is not a plain number
        // and is refused.
        if (!ParseDecimal(length, bodyBytes) || bodyBytes > kMaxBodyBytes) {
            return false;
        }
        while (m_pending.size() < bodyBytes) {
            if (!readMore()) {
                return false;
            }
        }
        request.body = m_pending.substr(0, bodyBytes);
        m_pending.erase(0, bodyBytes);
    }
    m_request = std::move(request);
    return true;
}

FaultServer::FaultServer() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The port stays 0, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener.Valid() || !stop.Valid() ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 64) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_error = std::string("fault server socket: ") + std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_listenFd = listener.Release();
    m_stopFd = stop.Release();
    // Started last, because the loop uses both descriptors from its first step.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The order matters: signal the stop, join the accept thread, which alone changes m_workers, then
// join the workers, and close the descriptors once no thread can use them.
FaultServer::~FaultServer() {
    if (m_stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof one);
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    for (Worker& worker : m_workers) {
        worker.thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
    }
}

void FaultServer::Route(const std::string& path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(handler);
}

std::string FaultServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<HttpRequest> FaultServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FaultServer::AcceptLoop() {
    for (;;) {
        if (WaitFor(m_listenFd, POLLIN, m_stopFd) != Ready::Yes) {
            return;
        }
        // Non-blocking, so that reads and writes fall back to WaitFor and cannot hang past a stop.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        ++m_connectionCount;
        JoinFinishedWorkers();
        // The thread keeps a reference to its entry, so entries must stay in place while others
        // are added or erased.
        Worker& worker = m_workers.emplace_back();
        worker.thread = std::thread([this, fd, &worker] {
            Serve(fd);
            worker.done = true;
        });
    }
}

void FaultServer::Serve(int fd) {
    Connection connection(fd, m_stopFd);
    while (!connection.Closed() && connection.ReadRequest(kMaxHeaderBytes)) {
        const HttpRequest& request = connection.Request();
        {
            // Recorded before the handler runs, so requests that are stalled, reset or without a
            // route are listed too.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        const bool closeAfter = LowerCase(request.Header("connection")) == "close";
        // The handler is returned by value and runs without the lock, so a stalled one does not
        // block Route or Requests.
        if (const Handler handler = FindHandler(request.target)) {
            handler(connection);
        } else {
            connection.Respond(404, {{"Content-Type", "text/plain"}}, "no route\n");
        }
        if (closeAfter) {
            connection.Close();
        }
    }
    connection.Close();
}

FaultServer::Handler FaultServer::FindHandler(const std::string& target) const {
    // The query plays no part in routing. With routes "/a/" and "/a/b/", the target "/a/b/c?x=1"
    // becomes "/a/b/c"; both match, with lengths 3 and 5, and "/a/b/" wins.
    const std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(m_mutex);
    if (const auto exact = m_routes.find(path); exact != m_routes.end()) {
        return exact->second;
    }
    // The longest route ending in '/' that path lies under.
    const Handler* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [route, handler] : m_routes) {
        if (!route.empty() && route.back() == '/' && path.compare(0, route.size(), route) == 0 &&
            route.size() > bestLength) {
            best = &handler;
            bestLength = route.size();
        }
    }
    return best ? *best : Handler();
}

void FaultServer::JoinFinishedWorkers() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done) {
            // Joined before the erase, since destroying a joinable std::thread terminates the
            // program.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace peers
