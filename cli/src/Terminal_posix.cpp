#include "Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cli {
namespace {

// A longer answer is cut here; what follows up to the line break is dropped.
constexpr std::size_t kMaxLineLength = 4096;

class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (tcgetattr(fd, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active) tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

enum class Readable { Input, Cancelled, Failed };

Readable WaitForInput(int fd, int cancelFd) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = poll(fds, cancelFd < 0 ? 1 : 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Readable::Failed;
        if ((fds[1].revents & POLLIN) != 0) return Readable::Cancelled;
        if (fds[0].revents != 0) return Readable::Input;
    }
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::size_t TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::optional<std::string> ReadTerminalLine(int fd, int cancelFd) {
    std::string line;
    // One byte at a time, so nothing typed after the line break is taken from the terminal.
    for (;;) {
        if (WaitForInput(fd, cancelFd) != Readable::Input) return std::nullopt;
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return std::nullopt;
        if (c == '\n') break;
        if (line.size() < kMaxLineLength) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> Ask(std::string_view question, bool echo, int cancelFd) {
    // Echo goes off before the question shows, so nothing typed at once is echoed.
    std::optional<EchoOff> echoOff;
    if (!echo) echoOff.emplace(STDIN_FILENO);
    WriteAll(STDERR_FILENO, question);
    std::optional<std::string> answer = ReadTerminalLine(STDIN_FILENO, cancelFd);
    // The line break typed after a hidden answer was not echoed either.
    if (!echo || !answer) WriteAll(STDERR_FILENO, "\n");
    return answer;
}

}  // namespace cli
