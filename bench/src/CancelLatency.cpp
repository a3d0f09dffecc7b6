/*
 * Measures how long corvan takes to exit after SIGINT while it is blocked in different states.
 * Local peers hold the client in a connect, a handshake or a read, and a paced file serves the
 * speed-limit pause. Each round runs every scenario once: the run waits until the state is seen
 * from outside, lets it settle, sends the signal and times the exit. Samples and failures gather
 * per scenario and end in one table and one goal per state. The peers' counters only grow, so
 * their values must be noted before each run for the new activity to be told from the old.
 */
#include "CancelLatency.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>

#include "Child.h"
#include "Connecting.h"
#include "Stats.h"
#include "Verdict.h"
#include "peers/FaultServer.h"
#include "peers/FullBacklog.h"
#include "peers/PatternBytes.h"

namespace bench {
namespace {

constexpr auto kReachTimeout = std::chrono::seconds(10);
// Also the pace of the polling loop, since waiting this long for the child's end takes the place
// of a sleep.
constexpr auto kPoll = std::chrono::milliseconds(2);
// Once the state is reached the client is given this long to settle into its wait.
constexpr auto kSettle = std::chrono::milliseconds(100);
// A handshake's first moments, while the client still prepares to judge the server's answer.
constexpr auto kHandshakeStart = std::chrono::milliseconds(10);
// The failure text prints this count with the unit s, so the constant has to stay in seconds.
constexpr auto kExitTimeout = std::chrono::seconds(5);
// The limit is inclusive, so a worst run of exactly 50.0 ms still passes. The goal and its text in
// the report each spell out the number and must change together.
constexpr double kGoalMs = 50.0;
// The stalled response announces four times this: 65536 of 262144 bytes arrive, and the client
// goes on waiting for the other 196608.
constexpr std::size_t kPartialBody = 64 * 1024;

// One state to interrupt the client in, with the command line that leads there and the test that
// recognises it.
struct Scenario {
    std::string state;  // where the client waits
    std::vector<std::string> extraArgs;
    std::string url;
    // Called repeatedly while the child runs, with its pid and its output path; a scenario uses
    // whichever of them it needs.
    std::function<bool(pid_t pid, const std::string& target)> reached;
    // The early handshake scenario shortens this to 10 ms; the others keep the default.
    std::chrono::milliseconds settle = kSettle;
};

// The results of one scenario over all rounds. The three vectors grow together, one entry for each
// run that exited in time, and failures counts the other runs, so the size of latencyMs plus
// failures is the number of runs made.
struct Outcome {
    std::vector<double> latencyMs;
    std::vector<int> exitCodes;
    std::vector<double> rssMiB;
    int failures = 0;
    std::string firstFailure;
};

// A file that is missing or cannot be examined counts as 0 bytes, so polling before the client has
// created its target reads as not there yet.
std::uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Polls until the scenario's state is reached; false when it never is or the child ended.
bool WaitUntilReached(Child& child, const Scenario& scenario, const std::string& target) {
    const auto deadline = SteadyClock::now() + kReachTimeout;
    while (SteadyClock::now() < deadline) {
        // The state is tested before the child's end, so a child that reached it is accepted here
        // even if it has just exited; the settling wait in RunOnce then catches that.
        if (scenario.reached(child.Pid(), target)) return true;
        if (child.WaitFor(kPoll)) return false;
    }
    return false;
}

// Makes one run and adds either a sample or a failure to the outcome, never both.
void RunOnce(const Workspace& workspace, const Scenario& scenario, Outcome& outcome) {
    const std::string target = workspace.outputDir + "/cancelled.out";
    std::error_code ignored;
    // A file left by an earlier run could already hold 1024 bytes and make the speed-limit
    // scenario look reached at once.
    std::filesystem::remove(target, ignored);
    ChildCommand command;
    command.argv = {workspace.programs.corvan, "-q", "--overwrite", "--direct", "-o", target};
    command.argv.insert(command.argv.end(), scenario.extraArgs.begin(), scenario.extraArgs.end());
    command.argv.push_back(scenario.url);
    command.logPath = workspace.logDir + "/corvan.log";

    std::string failure;
    {
        // The inner scope ends the child, killing it if it still runs, before the target is
        // removed below.
        Child child(command);
        if (!child.Ok()) {
            failure = child.Error();
        } else if (!WaitUntilReached(child, scenario, target)) {
            failure = "never reached the state";
        } else if (child.WaitFor(scenario.settle)) {
            failure = "ended before it was interrupted";
        } else {
            // Taken before the signal is sent, so the latency includes the kill call.
            const SteadyClock::time_point signalled = SteadyClock::now();
            child.Signal(SIGINT);
            if (const std::optional<Usage> usage = child.WaitFor(kExitTimeout)) {
                // Ended holds the exit time only once WaitFor has returned a result, so it is read
                // inside this branch.
                outcome.latencyMs.push_back(
                    std::chrono::duration<double, std::milli>(child.Ended() - signalled).count());
                outcome.exitCodes.push_back(usage->exitCode);
                outcome.rssMiB.push_back(static_cast<double>(usage->peakRssKiB) / 1024.0);
            } else {
                failure = "still running " + std::to_string(kExitTimeout.count()) + " s after SIGINT";
            }
        }
    }
    std::filesystem::remove(target, ignored);
    // The count rises with every failure, but only the first one, when the count was still 0,
    // leaves its text.
    if (!failure.empty() && outcome.failures++ == 0) outcome.firstFailure = failure;
}

// Lists each code once, in the order first seen: 130, 130, 1 becomes "130, 1". With no codes the
// text is "-".
std::string ExitCodesText(const std::vector<int>& codes) {
    std::vector<int> distinct;
    for (int code : codes) {
        if (std::find(distinct.begin(), distinct.end(), code) == distinct.end()) distinct.push_back(code);
    }
    std::string text;
    for (int code : distinct) text += (text.empty() ? "" : ", ") + std::to_string(code);
    return text.empty() ? "-" : text;
}

}  // namespace

void MeasureCancelLatency(const Workspace& workspace, const Served& paced, const RoundBounds& bounds, Report& report) {
    peers::FullBacklog backlog;
    peers::FaultServer server;
    // Both peers have to be up before anything is measured; otherwise a single problem is reported
    // and no table or goal is added.
    if (!backlog.Ok() || !server.Ok()) {
        report.AddProblem("cancel latency not measured: " + (backlog.Ok() ? server.Error() : backlog.Error()));
        return;
    }
    // Atomic because the server's handler raises it while the polling here reads it.
    std::atomic<int> bodiesStalled{0};
    server.Route("/silent", [](peers::Connection& connection) { connection.StallUntilStopped(); });
    server.Route("/stalled-body", [&bodiesStalled](peers::Connection& connection) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(4 * kPartialBody) + "\r\n\r\n";
        // Counted only after the partial body was sent in full, so the scenario is not taken as
        // reached while the server is still sending.
        if (connection.Send(head + peers::PatternBytes(0, kPartialBody))) ++bodiesStalled;
        connection.StallUntilStopped();
    });

    // Each scenario's state is recognised from outside: a socket still connecting, a
    // connection whose ClientHello is never answered (the fault server waits for an HTTP
    // request head that never comes), a request the server holds, a body the server stopped
    // sending, a first chunk written.
    std::size_t requestsSeen = 0;
    // These baselines are captured by reference, so the tests below compare against the values
    // noted at the start of the current run.
    std::size_t connectionsSeen = 0;
    int bodiesSeen = 0;
    const std::string handshakeUrl = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    // Shared by both handshake scenarios, which differ only in how long they settle.
    const auto accepted = [&](pid_t, const std::string&) { return server.ConnectionCount() > connectionsSeen; };
    std::vector<Scenario> scenarios = {
        {"connect (SYN never answered)", {}, "http://127.0.0.1:" + std::to_string(backlog.Port()) + "/file",
            [](pid_t pid, const std::string&) { return IsConnecting(pid); }},
        {"TLS handshake, 10 ms after the connect (ClientHello never answered)", {}, handshakeUrl, accepted,
            kHandshakeStart},
        {"TLS handshake (ClientHello never answered)", {}, handshakeUrl, accepted},
        {"receive (no response)", {}, server.Url("/silent"),
            [&](pid_t, const std::string&) { return server.Requests().size() > requestsSeen; }},
        {"read (body stalled)", {}, server.Url("/stalled-body"),
            [&](pid_t, const std::string&) { return bodiesStalled.load() > bodiesSeen; }},
        {"speed-limit pause (1 KB/s, 1 KiB reads)", {"--limit-rate", "1", "--buffer-size", "1024"}, paced.url,
            [](pid_t, const std::string& target) { return FileSize(target) >= 1024; }},
    };

    // Runs parallel to scenarios: the same index means the same state.
    std::vector<Outcome> outcomes(scenarios.size());
    // Every run must exit in time, so the slowest decides and no rounds are added for it.
    const int runs = RunRounds(
        bounds,
        [&](int round) {
            // The visiting order changes between rounds, but the index keeps every sample with its
            // own scenario.
            for (const std::size_t i : RoundOrder(scenarios.size(), round)) {
                // Noted afresh before every run. With a stale value, a request from an earlier run
                // would count as this one's, and the signal would come before the client had
                // reached its state.
                requestsSeen = server.Requests().size();
                connectionsSeen = server.ConnectionCount();
                bodiesSeen = bodiesStalled.load();
                RunOnce(workspace, scenarios[i], outcomes[i]);
            }
        },
        [] { return false; });

    Table table;
    table.title = "Cancel latency: SIGINT to exit of corvan";
    table.header = {"waiting in", "median ms (min-max)", "worst ms", "exit codes", "peak RSS MiB", "runs ok"};
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const Outcome& outcome = outcomes[i];
        // Nine timed exits and one failure read "9/10".
        const std::string runsOk =
            std::to_string(outcome.latencyMs.size()) + "/" +
            std::to_string(outcome.latencyMs.size() + static_cast<std::size_t>(outcome.failures));
        if (outcome.failures != 0) {
            report.AddProblem("cancel in " + scenarios[i].state + ": " + std::to_string(outcome.failures) +
                              " failed run(s), the first: " + outcome.firstFailure);
        }
        // With no sample at all the table shows dashes. A single failed run also denies the goal,
        // however quick the other runs were.
        const bool measured = !outcome.latencyMs.empty();
        const double worst = Maximum(outcome.latencyMs);
        table.rows.push_back(
            {scenarios[i].state, MedianAndSpread(outcome.latencyMs, 2), measured ? Fixed(worst, 2) : "-",
                ExitCodesText(outcome.exitCodes), measured ? Fixed(Maximum(outcome.rssMiB), 1) : "-", runsOk});
        // The goal holds for every run: the worst decides, and a bootstrap interval of the
        // largest value would only restate the values seen. The median's interval is shown
        // beside it.
        report.Add(Goal{"cancel in " + scenarios[i].state + ": exit within 50 ms",
            measured ? "worst " + Fixed(worst, 2) + " ms; median " +
                           IntervalText(MedianInterval(outcome.latencyMs), 2, " ms")
                     : "not measured",
            Definite(measured && outcome.failures == 0 && worst <= kGoalMs)});
    }
    table.notes = {
        "Each state is recognised from outside the process, then given 100 ms to settle before SIGINT (the "
        "early handshake 10 ms after the server accepted the connection); "
        "the latency runs from kill(2) to the moment its exit is seen, over " +
        RoundsRunText(runs, bounds, false) +
        ", every state once a round in a shuffled order. The goal holds for every run, so the worst decides it."};
    report.Add(table);
}

}  // namespace bench
