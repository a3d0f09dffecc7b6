// One measured child process: started from argv, reaped with its resource usage.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/ChildProcess.h"

namespace bench {

using Environment = peers::Environment;

struct ChildCommand {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH
    Environment extraEnv;           // added to, or replacing, the driver's environment
    std::string stdoutPath;         // empty: /dev/null
    std::string logPath;            // stderr (and stdout when stdoutPath is empty); empty: /dev/null
    std::string workingDir;         // empty: the driver's
};

struct Usage {
    int exitCode = -1;      // 128 + signal number when killed
    bool timedOut = false;  // killed by us after the timeout
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;  // user + system
    long peakRssKiB = 0;
};

using SteadyClock = std::chrono::steady_clock;

// A started child; the destructor kills and reaps it if it is still running.
class Child {
public:
    explicit Child(const ChildCommand& command);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Ok() const { return m_child && m_child->Ok(); }
    const std::string& Error() const { return m_error; }
    pid_t Pid() const { return Ok() ? m_child->Pid() : -1; }
    SteadyClock::time_point Started() const { return m_started; }

    // Waits up to timeout for the end; nothing if it is still running.
    std::optional<Usage> WaitFor(std::chrono::milliseconds timeout);
    // Waits for the end, killing the child once the timeout has passed.
    Usage Finish(std::chrono::milliseconds timeout);
    // The moment the child was seen to end, once it has.
    SteadyClock::time_point Ended() const { return m_ended; }
    void Signal(int signal) const;

private:
    std::unique_ptr<peers::ChildProcess> m_child;
    SteadyClock::time_point m_started;
    SteadyClock::time_point m_ended;
    std::string m_error;
};

// Starts, waits and measures in one step.
Usage RunChild(const ChildCommand& command, std::chrono::milliseconds timeout);

}  // namespace bench
