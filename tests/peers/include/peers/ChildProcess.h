#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace peers {

// Variables added to (or replacing those of) the test process's environment; of a name
// given twice, the later value counts.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildLaunch {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH and the sbin folders unless it has a '/'
    Environment extraEnv;
    // The test process's variables that the child does not get; empty: it gets them all.
    std::function<bool(std::string_view name)> leaveOut;
    std::string workingDir;  // empty: the test process's
    // The child's standard streams; -1: /dev/null.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // A pseudo-terminal's slave side that becomes the child's controlling terminal, in a
    // session of its own; -1: none.
    int controllingTerminal = -1;
};

struct ChildExit {
    int exitCode = -1;        // 128 + signal number if killed; -1 when it was no child of ours to reap
    double cpuSeconds = 0.0;  // user + system
    long peakRssKiB = 0;
};

// A child process in its own process group (or session), killed by the kernel when the test
// process dies, even by a crash. The destructor kills and reaps it if it still runs; what it
// left in its group is for the owner to end.
class ChildProcess {
public:
    explicit ChildProcess(const ChildLaunch& launch);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Ok() const { return m_pid > 0; }
    const std::string& Error() const { return m_error; }
    pid_t Pid() const { return m_pid; }
    // Readable once the child has ended; -1 where the kernel gives none.
    int PidFd() const { return m_pidfd; }

    // Waits up to timeout for the end and reaps the child; nothing while it still runs.
    std::optional<ChildExit> Wait(std::chrono::milliseconds timeout);
    // How the child ended, once it has been reaped.
    const std::optional<ChildExit>& Exit() const { return m_exit; }
    // To the child, until it has been reaped.
    void Signal(int signal) const;
    // To its whole process group, also after the child itself has been reaped.
    void SignalGroup(int signal) const;

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::optional<ChildExit> m_exit;
    std::string m_error;
};

}  // namespace peers
