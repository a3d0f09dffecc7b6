#include "CorvanChild.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace clitest {
namespace {

using Clock = std::chrono::steady_clock;

// The proxy settings and corvan's own variables of the test's environment would change
// what corvan does.
bool LeftOut(std::string_view name) {
    static constexpr std::string_view kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE"};
    return std::find(std::begin(kProxyVariables), std::end(kProxyVariables), name) != std::end(kProxyVariables) ||
           name.substr(0, 7) == "CORVAN_";
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

CorvanChild::CorvanChild(
    Stdio stdio, const std::vector<std::string>& args, const std::string& cwd, const Environment& env)
    : m_stdio(stdio) {
    peers::ChildLaunch launch;
    launch.argv = {CORVAN_PATH};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.extraEnv = env;
    launch.leaveOut = LeftOut;
    launch.workingDir = cwd;

    if (stdio == Stdio::Terminal) {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        launch.stdinFd = launch.stdoutFd = launch.stderrFd = launch.controllingTerminal = slave;
        m_child = std::make_unique<peers::ChildProcess>(launch);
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
    launch.stdoutFd = out[1];
    launch.stderrFd = err[1];
    m_child = std::make_unique<peers::ChildProcess>(launch);
    close(out[1]);
    close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
}

CorvanChild::~CorvanChild() {
    m_child.reset();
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

std::optional<std::size_t> CorvanChild::WaitForText(
    std::string_view text, std::size_t from, std::chrono::milliseconds timeout) {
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
    if (m_child) m_child->Signal(signal);
}

Outcome CorvanChild::Finish(std::chrono::milliseconds timeout) {
    if (!Started()) return m_outcome;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && Pump(std::chrono::milliseconds(RemainingMs(deadline)))) {
    }
    std::optional<peers::ChildExit> exit =
        m_child->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!exit) {
        m_outcome.timedOut = true;
        m_child->Signal(SIGKILL);
        exit = m_child->Wait(std::chrono::seconds(10));
    }
    m_outcome.exitCode = exit ? exit->exitCode : 128 + SIGKILL;
    return m_outcome;
}

Outcome RunCorvan(const std::vector<std::string>& args, const std::string& cwd, const Environment& env,
    std::chrono::milliseconds timeout) {
    CorvanChild child(Stdio::Pipes, args, cwd, env);
    return child.Finish(timeout);
}

}  // namespace clitest
