#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/ChildProcess.h"

namespace peers {

// A child process started from argv (argv[0] looked up in PATH) with stdin from /dev/null
// and stdout and stderr appended to a log file. It runs in its own process group and is
// killed when the test process dies, even by a crash. The destructor stops it.
class Process {
public:
    Process(std::vector<std::string> argv, const Environment& extraEnv = {}, const std::string& logPath = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Ok() const { return m_child && m_child->Ok(); }
    std::string Error() const { return m_error; }
    pid_t Pid() const { return m_child ? m_child->Pid() : -1; }

    // False once the process has ended (it is reaped then).
    bool Running();
    // Waits for the end; the exit code (128 + signal number if killed), or nothing on timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Sends the signal and waits; SIGKILL after the timeout. Always reaps the process and
    // kills what is left of its process group. True when it ended within the timeout.
    bool Stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The exit code once the process has ended.
    std::optional<int> ExitCode() const;

private:
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
};

struct RunResult {
    int exitCode = -1;  // 128 + signal number if killed; -1 if it could not start
    bool timedOut = false;
    std::string output;  // stdout and stderr together
};

// Runs a command to its end (killed after the timeout) and collects its output.
RunResult Run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(30),
    const Environment& extraEnv = {});

// A port that was free on 127.0.0.1 a moment ago (bound to port 0, then released); -1 on failure.
int FreePort();
// Connects to 127.0.0.1:port until it accepts or the timeout passes.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

}  // namespace peers
