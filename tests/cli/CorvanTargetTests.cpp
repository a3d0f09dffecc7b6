// What corvan leaves of its target, against nginx: two processes started together on one new
// target, and the order in which an overwrite puts its file in place.
#include "WholeFiles.h"
#include "peers/ChildProcess.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A second's worth at the slow locations' rate goes out at once, the rest takes half a
// second more: the first download still writes while the second opens the file.
constexpr std::uint64_t kSlowSize = 96 * 1024;

// Variables of the test's environment that would change what corvan does.
bool LeftOut(std::string_view name) {
    return name.find("proxy") != std::string_view::npos || name.find("PROXY") != std::string_view::npos ||
           name == "SSL_CERT_FILE" || name.substr(0, 7) == "CORVAN_";
}

// corvan downloading url to target once the gate's write end is closed, which lets every
// child waiting on the same gate go at the same moment; its standard error goes to log.
std::unique_ptr<peers::ChildProcess> GatedCorvan(
    int gate, const std::string& url, const std::string& target, const std::string& log) {
    peers::ChildLaunch launch;
    launch.argv = {"/bin/sh", "-c", "read -r _; exec \"$0\" \"$@\"", CORVAN_PATH, url, target};
    launch.leaveOut = LeftOut;
    launch.stdinFd = gate;
    launch.stderrFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = std::make_unique<peers::ChildProcess>(launch);
    ::close(launch.stderrFd);
    return child;
}

TEST(CorvanTarget, TwoProcessesStartedTogetherOnOneNewTargetLeaveOneCompleteFile) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("race.bin", kSlowSize);
    const std::string url = nginx.HttpUrl("/slow/race.bin");
    peers::TempDir logs;
    ASSERT_TRUE(logs.Ok()) << logs.Error();
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        peers::TempDir dir;
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        const std::string target = dir.File("race.bin");
        int gate[2];
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        const std::string logNames[] = {logs.File("first.log"), logs.File("second.log")};
        std::unique_ptr<peers::ChildProcess> children[] = {
            GatedCorvan(gate[0], url, target, logNames[0]), GatedCorvan(gate[0], url, target, logNames[1])};
        ::close(gate[0]);
        ::close(gate[1]);
        int succeeded = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(children[i]->Ok()) << children[i]->Error();
            const std::optional<peers::ChildExit> exit = children[i]->Wait(std::chrono::seconds(30));
            ASSERT_TRUE(exit.has_value());
            if (exit->exitCode == 0) {
                ++succeeded;
                continue;
            }
            // The later one finds the file locked by the first, or there already.
            const std::string err = ReadWholeFile(logNames[i]);
            const bool locked = err.find("another download is writing to it") != std::string::npos;
            const bool exists = err.find("exists; --overwrite replaces it") != std::string::npos;
            EXPECT_TRUE(locked || exists) << err;
        }
        EXPECT_GE(succeeded, 1);
        EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kSlowSize)) << ReadWholeFile(target).size();
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

// strace running program, with its log of the calls that put data on the disk or rename
// files, the paths of descriptors shown ("fdatasync(3</d/f>) = 0").
peers::ChildExit Traced(const std::vector<std::string>& program, const std::string& log) {
    peers::ChildLaunch launch;
    launch.argv = {"strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2",
        "-o", log};
    launch.argv.insert(launch.argv.end(), program.begin(), program.end());
    launch.leaveOut = LeftOut;
    // A sanitizer build looks for leaks at the exit by tracing its own threads, which a
    // traced process cannot do.
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.extraEnv = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}};
    peers::ChildProcess child(launch);
    if (!child.Ok()) return {};
    return child.Wait(std::chrono::seconds(30)).value_or(peers::ChildExit{});
}

// The calls of a log, without the process numbers.
std::vector<std::string> Calls(const std::string& log) {
    std::vector<std::string> calls;
    std::istringstream lines(ReadWholeFile(log));
    // strace pads the process number to a width of its own.
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find_first_not_of(' ', line.find(' '));
        if (call != std::string::npos) calls.push_back(line.substr(call));
    }
    return calls;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only where an old file is replaced does its replacement reach the disk before the rename
// puts it in place, so that after a crash the target holds the old file or the whole new one.
TEST(CorvanTarget, AnOverwriteSyncsItsDataToTheDiskBeforeTheRenameAndANewTargetDoesNot) {
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    if (Traced({"/bin/true"}, dir.File("probe.log")).exitCode != 0) GTEST_SKIP() << "strace cannot trace here";
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("a.bin", 100000);
    const std::string target = std::filesystem::canonical(dir.Path()).string() + "/a.bin";
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "new target");
        std::filesystem::remove(target);
        if (overwrite) {
            ASSERT_TRUE(WriteWholeFile(target, "old"));
        }
        const std::string log = dir.File(overwrite ? "overwrite.log" : "new.log");
        const peers::ChildExit exit =
            Traced({CORVAN_PATH, "-q", "--overwrite", nginx.HttpUrl("/files/a.bin"), target}, log);
        EXPECT_EQ(exit.exitCode, 0) << ReadWholeFile(log);
        EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, 100000));
        const std::vector<std::string> calls = Calls(log);
        if (!overwrite) {
            EXPECT_TRUE(calls.empty()) << ReadWholeFile(log);
            continue;
        }
        const std::string temporary = target + ".incomplete-";
        ASSERT_EQ(calls.size(), 2U) << ReadWholeFile(log);
        EXPECT_TRUE(
            calls[0].rfind("fdatasync(", 0) == 0 && Holds(calls[0], "<" + temporary) && Holds(calls[0], ") = 0"))
            << calls[0];
        EXPECT_TRUE(calls[1].rfind("rename", 0) == 0 && Holds(calls[1], "\"" + temporary) &&
                    Holds(calls[1], "\"" + target + "\"") && Holds(calls[1], ") = 0"))
            << calls[1];
    }
}

}  // namespace
