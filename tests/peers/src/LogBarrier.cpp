/*
 * Sends one GET over a fresh connection, throws the answer away and waits for the server to close.
 * The end of the stream is the signal, so neither the status nor the body is looked at. A failed
 * connect, send or read, or running out of time, gives false.
 */
#include "LogBarrier.h"

#include "NginxConfig.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>

namespace peers {
namespace {

constexpr auto kBarrierTimeout = std::chrono::seconds(5);

}  // namespace

bool NginxLogBarrier(const std::string& address, int port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!fd.Valid() || ::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1 ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return false;
    }
    // HTTP/1.0 without keep-alive makes nginx close after the answer; a kept connection would hold
    // the loop below until its deadline.
    const std::string request = std::string("GET ") + kNginxLogBarrier + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE that
    // would end the test process.
    if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    // Fixed once before the loop, so an answer arriving in small pieces cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kBarrierTimeout;
    char buffer[512];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd.Get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

}  // namespace peers
