#pragma once

#include "peers/Process.h"

#include <chrono>
#include <string>
#include <vector>

namespace peers {

enum class StartOutcome { Listening, PortTaken, Failed };

// Waits until the server accepts on every port, giving up early when it ends. A server that
// ended with "in use" in its log lost a port to someone else between FreePort and its bind:
// the caller picks new ports and starts again.
StartOutcome WaitUntilListening(Process& server, const std::vector<int>& ports, const std::string& logPath,
    std::chrono::milliseconds timeout, std::string& error);

// count distinct free ports; empty on failure.
std::vector<int> FreePorts(std::size_t count);

// Sleeps briefly between polls of something that has no event to wait on.
void PollPause();

}  // namespace peers
