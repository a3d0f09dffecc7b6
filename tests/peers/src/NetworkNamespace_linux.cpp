/*
 * Runs work inside another network namespace and probes TCP ports. setns moves just the calling
 * thread, so InNetworkNamespace spends a short-lived thread on it and the caller stays where it
 * was. TryConnect uses whatever namespace its thread is in, so calling it from within work probes
 * from inside the named one.
 */
#include "NetworkNamespace.h"

#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace peers {

bool InNetworkNamespace(const std::string& name, const std::function<void()>& work, std::string& error) {
    bool entered = false;
    // The join comes before the return, so the captured references stay valid and entered and
    // error can be read without a lock.
    std::thread([&] {
        const std::string path = "/run/netns/" + name;
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid() || ::setns(fd.Get(), CLONE_NEWNET) != 0) {
            error = "cannot enter " + path + ": " + std::strerror(errno);
            return;
        }
        entered = true;
        work();
    }).join();
    return entered;
}

ConnectOutcome TryConnect(const std::string& address, int port, std::chrono::milliseconds timeout) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!fd.Valid() || ::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
        return ConnectOutcome::NoAnswer;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return ConnectOutcome::Accepted;
    }
    // A non-blocking connect normally returns at once with EINPROGRESS, but a refusal may already
    // be known here. No call may come between connect and these errno tests, or it could overwrite
    // the value.
    if (errno == ECONNREFUSED) {
        return ConnectOutcome::Refused;
    }
    pollfd entry{fd.Get(), POLLOUT, 0};
    if (errno != EINPROGRESS || ::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        return ConnectOutcome::NoAnswer;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded or why
    // it failed.
    int failure = 0;
    socklen_t length = sizeof failure;
    ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length);
    if (failure == 0) {
        return ConnectOutcome::Accepted;
    }
    return failure == ECONNREFUSED ? ConnectOutcome::Refused : ConnectOutcome::NoAnswer;
}

}  // namespace peers
