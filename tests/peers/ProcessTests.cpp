/*
 * Tests how commands are run and child processes managed, using small commands whose exit codes,
 * output and side effects reveal what happened. Run takes a command from start to end under a time
 * limit, while Process and ChildProcess leave the child running until the test stops it or waits
 * for it. Throughout, a child killed by a signal counts as exit code 128 plus the signal number.
 * The last test checks the port helpers against a real listening socket.
 */
#include "CurlClient.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(Run, ReportsExitCodeAndBothOutputStreams) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        std::string output;
    };
    // Both streams land in one string in the order written. SIGTERM is 15, so the second row
    // expects 143.
    const Case cases[] = {
        {{"sh", "-c", "echo to-out; echo to-err >&2; exit 3"}, 3, "to-out\nto-err\n"},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {{"/bin/true"}, 0, ""},
    };
    for (const Case& c : cases) {
        const peers::RunResult result = peers::Run(c.argv, 20s);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.argv.back();
        EXPECT_EQ(result.output, c.output) << c.argv.back();
        EXPECT_FALSE(result.timedOut) << c.argv.back();
    }
}

TEST(Run, MissingProgramCannotStart) {
    const peers::RunResult result = peers::Run({"tolvarn-no-such-program"});
    // -1 lies outside the 0 to 255 of real exit codes, so a failed start cannot be mistaken for a
    // command's own result.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_NE(result.output.find("not found"), std::string::npos) << result.output;
}

TEST(Run, KillsACommandThatOutlivesItsTimeout) {
    const peers::RunResult result = peers::Run({"sleep", "60"}, 100ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
}

TEST(Run, EndsWhenTheCommandEndsEvenIfABackgroundChildHoldsTheOutput) {
    // The background sleep inherits the output and keeps it open for 60 seconds; waiting for end
    // of file instead of the command's exit would run into the 30 second limit.
    const peers::RunResult result = peers::Run({"sh", "-c", "sleep 60 & echo started"}, 30s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "started\n");
}

TEST(Process, StopsWithTheSignalAndReapsTheChild) {
    peers::Process sleeper({"sleep", "60"});
    ASSERT_TRUE(sleeper.Ok()) << sleeper.Error();
    EXPECT_TRUE(sleeper.Running());
    // True means the signal was enough; the next test gets false because SIGKILL had to follow.
    EXPECT_TRUE(sleeper.Stop(SIGTERM, 10s));
    EXPECT_EQ(sleeper.ExitCode(), 128 + SIGTERM);
    EXPECT_FALSE(sleeper.Running());
    // Signal 0 still reaches a zombie, so failure shows that the child was waited for.
    EXPECT_EQ(::kill(sleeper.Pid(), 0), -1) << "the child was not reaped";
}

TEST(Process, KillsAChildThatIgnoresTheSignal) {
    peers::TempDir dir;
    // The child says when its trap is set, so the signal cannot arrive before it.
    peers::Process stubborn({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, {}, dir.File("log"));
    ASSERT_TRUE(stubborn.Ok()) << stubborn.Error();
    std::string log;
    // Polls up to 2000 times with 5 ms between, about 10 seconds, for the first output.
    for (int i = 0; i < 2000 && log.empty(); ++i) {
        log = ReadWholeFile(dir.File("log"));
        usleep(5000);
    }
    ASSERT_EQ(log, "ready\n");
    EXPECT_FALSE(stubborn.Stop(SIGTERM, 100ms));
    EXPECT_EQ(stubborn.ExitCode(), 128 + SIGKILL);
}

TEST(Process, WritesOutputToItsLogAndPassesTheEnvironment) {
    peers::TempDir dir;
    ::setenv("TOLVARN_PEER_VALUE", "inherited", 1);
    // The value given beats the inherited one, and of two entries with the same name the later
    // wins.
    peers::Process echo({"sh", "-c", "echo \"$TOLVARN_PEER_VALUE\"; echo oops >&2"},
        {{"TOLVARN_PEER_VALUE", "first"}, {"TOLVARN_PEER_VALUE", "given"}}, dir.File("log"));
    ASSERT_TRUE(echo.Ok()) << echo.Error();
    EXPECT_EQ(echo.Wait(20s), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("log")), "given\noops\n");
}

TEST(ChildProcess, RunsInItsFolderAndGroupWithTheStreamsGivenAndWithoutTheVariablesLeftOut) {
    peers::TempDir dir;
    ::setenv("TOLVARN_PEER_LEFT_OUT", "visible", 1);
    const int out = ::open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    peers::ChildLaunch launch;
    // The parts of the script leave traces: a file at a relative path for the working folder,
    // brackets around the variable's value, and exit 3 when read meets end of file on stdin.
    launch.argv = {
        "sh", "-c", "echo here > here; echo \"[$TOLVARN_PEER_LEFT_OUT]\"; echo oops >&2; read -r line || exit 3"};
    launch.leaveOut = [](std::string_view name) { return name == "TOLVARN_PEER_LEFT_OUT"; };
    launch.workingDir = dir.Path();
    launch.stdoutFd = out;
    launch.stderrFd = err;
    peers::ChildProcess child(launch);
    ::close(out);
    ::close(err);
    ASSERT_TRUE(child.Ok()) << child.Error();
    // Must come before Wait: an ended child keeps its process group until it is reaped, after
    // which getpgid would fail.
    EXPECT_EQ(::getpgid(child.Pid()), child.Pid());
    const std::optional<peers::ChildExit> exit = child.Wait(20s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exitCode, 3) << "stdin is not /dev/null";
    EXPECT_EQ(ReadWholeFile(dir.File("here")), "here\n");
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "[]\n");
    EXPECT_EQ(ReadWholeFile(dir.File("err")), "oops\n");
    EXPECT_EQ(::kill(child.Pid(), 0), -1) << "the child was not reaped";
}

TEST(Ports, FreePortIsFreeAndWaitForPortSeesAListener) {
    const int port = peers::FreePort();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(peers::WaitForPort(port, 20ms));

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // No accept is needed, as the kernel completes connections into the listen backlog.
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_TRUE(peers::WaitForPort(port, 10s));
    ::close(fd);
}

}  // namespace
