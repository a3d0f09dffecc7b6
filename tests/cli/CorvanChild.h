// The built corvan, run as a child process: with pipes (no terminal anywhere) or on a
// pseudo-terminal that the test reads and types into.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/ChildProcess.h"

namespace clitest {

using Environment = peers::Environment;

enum class Stdio {
    Pipes,     // stdin /dev/null; stdout and stderr each on a pipe of its own
    Terminal,  // stdin, stdout and stderr on one pseudo-terminal
};

struct Outcome {
    int exitCode = -1;  // 128 + signal number if killed
    bool timedOut = false;
    std::string out;  // with Stdio::Terminal everything the terminal showed
    std::string err;
};

class CorvanChild {
public:
    // Runs corvan with args in directory cwd. Its environment is the test's, without
    // proxy and CORVAN_ variables, plus env.
    CorvanChild(Stdio stdio, const std::vector<std::string>& args, const std::string& cwd, const Environment& env = {});
    ~CorvanChild();
    CorvanChild(const CorvanChild&) = delete;
    CorvanChild& operator=(const CorvanChild&) = delete;

    bool Started() const { return m_child && m_child->Ok() && !m_child->Exit(); }
    pid_t Pid() const { return Started() ? m_child->Pid() : -1; }

    // Reads until the terminal (or standard error) has shown text at or after from; the
    // position just past it, or none when the child ended or the time ran out first.
    std::optional<std::size_t> WaitForText(
        std::string_view text, std::size_t from = 0, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // What the terminal (or standard error) has shown so far.
    const std::string& Shown() const { return m_stdio == Stdio::Terminal ? m_outcome.out : m_outcome.err; }
    // Types into the terminal.
    void Type(std::string_view text);
    void Signal(int signal);
    // Reads to the end; kills the child when the time runs out.
    Outcome Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    // Reads what is there within the timeout; false once every output has ended.
    bool Pump(std::chrono::milliseconds timeout);

    Stdio m_stdio;
    std::unique_ptr<peers::ChildProcess> m_child;
    int m_outFd = -1;  // the terminal's master side with Stdio::Terminal
    int m_errFd = -1;
    Outcome m_outcome;
};

// The arguments args followed by more.
inline std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs corvan with pipes to its end.
Outcome RunCorvan(const std::vector<std::string>& args, const std::string& cwd, const Environment& env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace clitest
