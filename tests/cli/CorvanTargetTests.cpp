// What two corvan processes started together on one new target leave, against nginx.
#include "WholeFiles.h"
#include "peers/ChildProcess.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace
