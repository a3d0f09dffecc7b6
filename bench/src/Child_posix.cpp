#include "Child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace bench {
namespace {

std::string FindInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

std::vector<std::string> MergedEnvironment(const Environment& extra) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) merged[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

int OpenForWriting(const std::string& path, int flags) {
    return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

Child::Child(const ChildCommand& command) {
    if (command.argv.empty()) {
        m_error = "no command";
        return;
    }
    const std::string program = FindInPath(command.argv[0]);
    if (program.empty()) {
        m_error = command.argv[0] + " is not in PATH";
        return;
    }
    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = MergedEnvironment(command.extraEnv);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log = OpenForWriting(command.logPath, O_APPEND);
    const int output = command.stdoutPath.empty() ? log : OpenForWriting(command.stdoutPath, O_TRUNC);
    if (input < 0 || log < 0 || output < 0) {
        m_error = std::string("cannot open the child's files: ") + std::strerror(errno);
    } else {
        m_started = SteadyClock::now();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(input, STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execve(program.c_str(), argPointers.data(), envPointers.data());
            ::_exit(127);
        }
        if (m_pid < 0) m_error = std::string("fork: ") + std::strerror(errno);
    }
    if (input >= 0) ::close(input);
    if (log >= 0) ::close(log);
    if (output >= 0 && output != log) ::close(output);
    if (m_pid > 0) m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
}

Child::~Child() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_pidfd >= 0) ::close(m_pidfd);
}

void Child::Signal(int signal) const {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

std::optional<Usage> Child::Reap() {
    int status = 0;
    rusage usage{};
    pid_t got = 0;
    do {
        got = ::wait4(m_pid, &status, WNOHANG, &usage);
    } while (got < 0 && errno == EINTR);
    if (got != m_pid) return std::nullopt;
    m_reaped = true;
    m_ended = SteadyClock::now();
    Usage result;
    result.exitCode = ExitCodeOf(status);
    result.wallSeconds = std::chrono::duration<double>(m_ended - m_started).count();
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.peakRssKiB = usage.ru_maxrss;
    return result;
}

std::optional<Usage> Child::WaitFor(std::chrono::milliseconds timeout) {
    if (m_pid <= 0 || m_reaped) return std::nullopt;
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        if (std::optional<Usage> usage = Reap()) return usage;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd entry{m_pidfd, POLLIN, 0};
        if (m_pidfd < 0 || ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
            ::usleep(1000);  // no pidfd: look again in a millisecond
        }
    }
}

Usage Child::Finish(std::chrono::milliseconds timeout) {
    if (m_pid <= 0 || m_reaped) return {};
    if (std::optional<Usage> usage = WaitFor(timeout)) return *usage;
    ::kill(m_pid, SIGKILL);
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
