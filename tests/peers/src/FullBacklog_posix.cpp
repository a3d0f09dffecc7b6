#include "peers/FullBacklog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace peers {
namespace {

constexpr int kMostFillers = 16;
constexpr int kPendingProofMs = 100;  // how long a connect must stay unanswered

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Starts a non-blocking connect; true once it stays pending for the proof time.
bool ConnectStaysPending(int fd, int port) {
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return false;
    if (errno != EINPROGRESS) return false;
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, kPendingProofMs) == 0;
}

}  // namespace

FullBacklog::FullBacklog() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 0) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_error = std::string("listening socket: ") + std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue; the first one left pending shows it is full.
    for (int i = 0; i < kMostFillers; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        m_fillers.push_back(fd);
        if (ConnectStaysPending(fd, m_port)) {
            // The pending one goes: the kernel keeps retrying its SYN, which a client's must not share.
            ::close(fd);
            m_fillers.pop_back();
            return;
        }
    }
    m_error = "the accept queue did not fill";
}

FullBacklog::~FullBacklog() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listenFd >= 0) ::close(m_listenFd);
}

}  // namespace peers
