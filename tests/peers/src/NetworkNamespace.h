#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace peers {

// Runs work on a thread of its own that has entered the named network namespace (one of
// `ip netns`); false, with error set, when it cannot enter it. Sockets work makes belong
// to that namespace.
bool InNetworkNamespace(const std::string& name, const std::function<void()>& work, std::string& error);

// How a TCP connect from the current thread's namespace to address:port ended.
enum class ConnectOutcome { Accepted, Refused, NoAnswer };
ConnectOutcome TryConnect(const std::string& address, int port, std::chrono::milliseconds timeout);

}  // namespace peers
