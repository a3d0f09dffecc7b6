#include "CorvanChild.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace clitest {
namespace {

using Clock = std::chrono::steady_clock;

bool LeftOut(std::string_view entry, const Environment& env) {
    const std::string_view name = entry.substr(0, entry.find('='));
    static constexpr std::string_view kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                                           "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                                           "SSL_CERT_FILE"};
    if (std::find(std::begin(kProxyVariables), std::end(kProxyVariables), name) != std::end(kProxyVariables)) {
        return true;
    }
    if (name.substr(0, 7) == "CORVAN_") return true;
    return std::any_of(env.begin(), env.end(), [name](const auto& variable) { return variable.first == name; });
}

std::vector<std::string> ChildEnvironment(const Environment& env) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!LeftOut(*entry, env)) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* cwd, char** argv, char** envp) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(cwd) == 0) execve(argv[0], argv, envp);
    _exit(127);
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

CorvanChild::CorvanChild(Stdio stdio, const std::vector<std::string>& args, const std::string& cwd,
                         const Environment& env)
    : m_stdio(stdio) {
    std::vector<std::string> argvStrings{CORVAN_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(env);
    std::vector<char*> argv = Pointers(argvStrings);
    std::vector<char*> envp = Pointers(envStrings);

    if (stdio == Stdio::Terminal) {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        m_pid = fork();
        if (m_pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2) close(slave);
            ExecChild(cwd.c_str(), argv.data(), envp.data());
        }
        close(slave);
        m_outFd = master;
        return;
    }

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        ExecChild(cwd.c_str(), argv.data(), envp.data());
    }
    close(devNull);
    close(out[1]);
    close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
}

CorvanChild::~CorvanChild() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0) close(m_outFd);
    if (m_errFd >= 0) close(m_errFd);
}

bool CorvanChild::Pump(std::chrono::milliseconds timeout) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {m_outFd, m_errFd}) {
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (count == 0) return false;
    if (poll(fds, count, static_cast<int>(timeout.count())) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        int& fd = fds[i].fd == m_outFd ? m_outFd : m_errFd;
        std::string& text = fds[i].fd == m_outFd ? m_outcome.out : m_outcome.err;
        if (got <= 0) {  // the end, or EIO once the terminal's last user has gone
            close(fd);
            fd = -1;
        } else {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return m_outFd >= 0 || m_errFd >= 0;
}

std::optional<std::size_t> CorvanChild::WaitForText(std::string_view text, std::size_t from,
                                                     std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t at = Shown().find(text, from);
        if (at != std::string::npos) return at + text.size();
        if (Clock::now() >= deadline || !Pump(std::chrono::milliseconds(RemainingMs(deadline)))) {
            if (const std::size_t last = Shown().find(text, from); last != std::string::npos) return last + text.size();
            return std::nullopt;
        }
    }
}

void CorvanChild::Type(std::string_view text) {
    if (m_stdio != Stdio::Terminal || m_outFd < 0) return;
    while (!text.empty()) {
        const ssize_t written = write(m_outFd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void CorvanChild::Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
}

Outcome CorvanChild::Finish(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return m_outcome;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && Pump(std::chrono::milliseconds(RemainingMs(deadline)))) {
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != m_pid) {
        m_outcome.timedOut = true;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    m_outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_outcome;
}

Outcome RunCorvan(const std::vector<std::string>& args, const std::string& cwd, const Environment& env,
                  std::chrono::milliseconds timeout) {
    CorvanChild child(Stdio::Pipes, args, cwd, env);
    return child.Finish(timeout);
}

}  // namespace clitest
