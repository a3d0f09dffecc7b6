/*
 * Starts one process with its output sent to files and turns its end into a record of exit code,
 * time and memory. The constructor opens the files and launches, WaitFor collects the exit, and
 * Finish adds a kill when the time is up. The record is handed out once: after the exit has been
 * collected, further waits return nothing.
 */
#include "Child.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace bench {
namespace {

// Close-on-exec keeps these descriptors from staying open in programs started later.
int OpenForWriting(const std::string& path, int flags) {
    return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
}

}  // namespace

Child::Child(const ChildCommand& command) {
    const int log = OpenForWriting(command.logPath, O_APPEND);
    // Without a path of its own, stdout shares the log's descriptor, which is why the clean-up
    // below checks for equality before closing the second one.
    const int output = command.stdoutPath.empty() ? log : OpenForWriting(command.stdoutPath, O_TRUNC);
    if (log < 0 || output < 0) {
        m_error = std::string("cannot open the child's files: ") + std::strerror(errno);
    } else {
        peers::ChildLaunch launch;
        launch.argv = command.argv;
        launch.extraEnv = command.extraEnv;
        launch.workingDir = command.workingDir;
        launch.stdoutFd = output;
        launch.stderrFd = log;
        // Read before the launch, so the wall time includes starting the process.
        m_started = SteadyClock::now();
        m_child = std::make_unique<peers::ChildProcess>(launch);
        if (!m_child->Ok()) m_error = m_child->Error();
    }
    if (log >= 0) ::close(log);
    if (output >= 0 && output != log) ::close(output);
}

Child::~Child() = default;

void Child::Signal(int signal) const {
    if (m_child) m_child->Signal(signal);
}

std::optional<Usage> Child::WaitFor(std::chrono::milliseconds timeout) {
    // No result can therefore mean still running, never started or already collected.
    if (!Ok() || m_child->Exit()) return std::nullopt;
    const std::optional<peers::ChildExit> exit = m_child->Wait(timeout);
    if (!exit) return std::nullopt;
    m_ended = SteadyClock::now();
    Usage result;
    result.exitCode = exit->exitCode;
    result.wallSeconds = std::chrono::duration<double>(m_ended - m_started).count();
    result.cpuSeconds = exit->cpuSeconds;
    result.peakRssKiB = exit->peakRssKiB;
    return result;
}

Usage Child::Finish(std::chrono::milliseconds timeout) {
    if (!Ok() || m_child->Exit()) return {};
    if (std::optional<Usage> usage = WaitFor(timeout)) return *usage;
    // The killed child gets 10 more seconds to be collected. If even that yields nothing, the
    // default record is returned, with exit code -1 and timedOut set.
    m_child->Signal(SIGKILL);
    std::optional<Usage> usage = WaitFor(std::chrono::seconds(10));
    Usage result = usage.value_or(Usage{});
    result.timedOut = true;
    return result;
}

Usage RunChild(const ChildCommand& command, std::chrono::milliseconds timeout) {
    Child child(command);
    if (!child.Ok()) return {};
    return child.Finish(timeout);
}

}  // namespace bench
