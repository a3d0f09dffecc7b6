/*
 * Runs commands as child processes and finds loopback ports for them to serve on. The long-lived
 * handle and the one-shot Run both fill a ChildLaunch whose stdout and stderr share one
 * descriptor, a log file or a pipe, and leave the launch to ChildProcess. Ending a command takes
 * two steps: the process itself is waited for, then its whole group gets SIGKILL. FreePort and
 * WaitForPort frame a server start: one picks the number beforehand, the other polls until a
 * connect succeeds.
 */
#include "peers/Process.h"

#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An empty path discards the output. Nothing truncates an existing log, so a second start with the
// same path appends to it.
UniqueFd OpenLog(const std::string& path) {
    const std::string target = path.empty() ? "/dev/null" : path;
    return UniqueFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

std::optional<int> ExitCodeOf(const std::optional<ChildExit>& exit) {
    if (!exit) {
        return std::nullopt;
    }
    return exit->exitCode;
}

}  // namespace

Process::Process(std::vector<std::string> argv, const Environment& extraEnv, const std::string& logPath) {
    // Closes when the constructor returns, so the launch must be done with the descriptor by then.
    const UniqueFd log = OpenLog(logPath);
    if (!log.Valid()) {
        m_error = "cannot open log " + logPath + ": " + std::strerror(errno);
        return;
    }
    ChildLaunch launch;
    launch.argv = std::move(argv);
    launch.extraEnv = extraEnv;
    launch.stdoutFd = log.Get();
    launch.stderrFd = log.Get();
    m_child = std::make_unique<ChildProcess>(launch);
    if (!m_child->Ok()) {
        m_error = m_child->Error();
    }
}

Process::~Process() {
    if (Ok()) {
        Stop();
    }
}

bool Process::Running() {
    if (!Ok() || m_child->Exit()) {
        return false;
    }
    // A zero timeout turns the wait into a poll, which also notices an exit that was not recorded
    // yet.
    return !Wait(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    if (!Ok()) {
        return std::nullopt;
    }
    return ExitCodeOf(m_child->Wait(timeout));
}

std::optional<int> Process::ExitCode() const { return m_child ? ExitCodeOf(m_child->Exit()) : std::nullopt; }

// True means that the process had already ended or ended within timeout of the signal. Once
// SIGKILL was needed the result stays false, even though the second wait may then see the exit.
bool Process::Stop(int signal, std::chrono::milliseconds timeout) {
    if (!Ok()) {
        return false;
    }
    bool inTime = true;
    if (!m_child->Exit()) {
        m_child->Signal(signal);
        inTime = Wait(timeout).has_value();
        if (!inTime) {
            m_child->SignalGroup(SIGKILL);
            Wait(std::chrono::seconds(10));
        }
    }
    // Helpers that the server forked share its group and must not outlive it.
    m_child->SignalGroup(SIGKILL);
    return inTime;
}

// If the pipe or the launch fails, output carries the error text in place of the command's own
// output.
RunResult Run(std::vector<std::string> argv, std::chrono::milliseconds timeout, const Environment& extraEnv) {
    RunResult result;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.output = std::string("pipe2: ") + std::strerror(errno);
        return result;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ChildLaunch launch;
    launch.argv = std::move(argv);
    launch.extraEnv = extraEnv;
    launch.stdoutFd = writeEnd.Get();
    launch.stderrFd = writeEnd.Get();
    ChildProcess child(launch);
    // The parent's copy must go: while it is open the pipe has a writer, and read would never
    // report end of file.
    writeEnd.Reset();
    if (!child.Ok()) {
        result.output = child.Error();
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    bool exited = false;
    bool eof = false;
    char buffer[4096];
    while (!eof) {
        pollfd entries[2] = {{readEnd.Get(), POLLIN, 0}, {child.PidFd(), POLLIN, 0}};
        // The pidfd is polled only until the exit is seen, because it stays readable afterwards
        // and would wake every call. From then on the timeout is 0, so the loop just drains what
        // the pipe already holds. With one entry polled, entries[1].revents keeps its initial 0.
        const int ready = ::poll(entries, child.PidFd() >= 0 && !exited ? 2 : 1, exited ? 0 : RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            // The next round computes the remaining time from the fixed deadline, so signals do
            // not prolong the wait.
            continue;
        }
        if (ready <= 0) {
            if (exited) {
                break;  // a grandchild still holds the pipe; the process itself is done
            }
            result.timedOut = true;
            child.SignalGroup(SIGKILL);
            // Switches the loop to draining, so output written before the kill is still collected.
            exited = true;
            continue;
        }
        if (entries[0].revents != 0) {
            // Any event leads here, not just POLLIN: once all writers are gone poll may report
            // only POLLHUP, and read then returns 0.
            const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
            if (got > 0) {
                result.output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                eof = true;
            }
        }
        if (entries[1].revents != 0) {
            exited = true;
        }
    }
    // End of file does not prove an exit, since a command can close its output and run on. It gets
    // ten seconds here; after the group kill below, the second wait collects it.
    auto code = ExitCodeOf(child.Wait(std::chrono::seconds(10)));
    // Whatever the command left running in its group ends with it.
    child.SignalGroup(SIGKILL);
    if (!code) {
        code = ExitCodeOf(child.Wait(std::chrono::seconds(10)));
    }
    result.exitCode = code.value_or(-1);
    return result;
}

namespace {

// Binds a socket to 127.0.0.1:port (0: any) and returns the port it got, -1 when taken.
int BindLoopback(int port) {
    // The socket closes on return, so the port is only probed and not reserved; someone else may
    // still bind it first.
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

}  // namespace

int FreePort() {
    // Below the kernel's ephemeral range, so that none of the many outgoing connections of
    // the tests takes the port before the server binds it.
    constexpr int kFirst = 20000;
    constexpr int kLast = 32767;
    // One generator per thread needs no lock, and the random seed keeps test processes running in
    // parallel from trying the same sequence of ports.
    static thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kFirst, kLast);
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (const int port = BindLoopback(pick(random)); port > 0) {
            return port;
        }
    }
    // After 64 taken picks the kernel chooses, which may give a port outside the range above; -1
    // if that fails too.
    return BindLoopback(0);
}

// The deadline is checked after the attempt, so a timeout of 0 still makes exactly one probe.
bool WaitForPort(int port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    for (;;) {
        // A new socket for each try, because the state of a socket after a failed connect is
        // unspecified.
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.Valid() && ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace peers
