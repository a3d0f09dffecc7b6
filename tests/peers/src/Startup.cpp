/*
 * Decides whether a freshly started server is really up, and collects distinct ports for it
 * beforehand. Progress is polled through connects, the server's listening sockets and its exit
 * state; the log is read only to explain a failure.
 */
#include "Startup.h"

#include "Listeners.h"
#include "TextFiles.h"

#include <algorithm>
#include <thread>

namespace peers {

StartOutcome WaitUntilListening(Process& server, const std::vector<int>& ports, const std::string& logPath,
    std::chrono::milliseconds timeout, std::string& error) {
    if (!server.Ok()) {
        error = server.Error();
        return StartOutcome::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The ports are checked in turn under one shared deadline.
    for (int port : ports) {
        // A successful connect alone could come from a stranger on the same port, so the listener
        // must also belong to the server's group.
        while (!WaitForPort(port, std::chrono::milliseconds(0)) || !GroupListensOn(server.Pid(), port)) {
            if (!server.Running()) {
                const std::string log = LogTail(logPath);
                if (log.find("in use") != std::string::npos) {
                    // The error text stays untouched here, as the caller is expected to retry.
                    return StartOutcome::PortTaken;
                }
                error = "the server ended (" + std::to_string(server.ExitCode().value_or(-1)) + "): " + log;
                return StartOutcome::Failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                error = "port " + std::to_string(port) + " not listening in time: " + LogTail(logPath);
                return StartOutcome::Failed;
            }
            PollPause();
        }
    }
    return StartOutcome::Listening;
}

std::vector<int> FreePorts(std::size_t count) {
    std::vector<int> ports;
    // FreePort reserves nothing and may repeat a number, hence the duplicate check and the cap on
    // attempts.
    for (int attempt = 0; attempt < 100 && ports.size() < count; ++attempt) {
        const int port = FreePort();
        if (port < 0) {
            return {};
        }
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports.size() == count ? ports : std::vector<int>{};
}

void PollPause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

}  // namespace peers
