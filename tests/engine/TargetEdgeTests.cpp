// What a download leaves on disk where the target's folder, name or owner is unusual, or
// another download reaches for the same target: against a private nginx and our fault server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RecordingDownloader.h"
#include "WholeFiles.h"
#include "engine/EngineStrings.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"

using peers::PatternBytes;

namespace {

constexpr std::size_t kFileSize = 100000;
constexpr auto kBound = std::chrono::seconds(30);  // only a hung download takes this long

const std::string kLocked =
    "An error occured while opening the file to be downloaded, Error:The file is locked: another download is writing "
    "to it";

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FirstError(const RecordingDownloader& d) { return d.errors.empty() ? "" : d.errors.front(); }

// Runs an action once, at the first stage boundary of its download: after Download has
// begun and before the target is opened.
class StagedDownloader : public RecordingDownloader {
public:
    std::function<void()> atFirstStage;
    bool IsAborted() override {
        if (atFirstStage) std::exchange(atFirstStage, nullptr)();
        return RecordingDownloader::IsAborted();
    }
};

class TargetEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new peers::Nginx;
        fault = new peers::FaultServer;
        nginx->PutFile("a.bin", kFileSize);
    }
    static void TearDownTestSuite() {
        delete fault;
        delete nginx;
    }
    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(fault->Ok()) << fault->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        target = dir.File("target.bin");
    }

    static peers::Nginx* nginx;
    static peers::FaultServer* fault;
    peers::TempDir dir;
    std::string target;
};

peers::Nginx* TargetEdges::nginx = nullptr;
peers::FaultServer* TargetEdges::fault = nullptr;

// Both downloads look for the target before either has made it; the second opens it while
// the first writes it.
TEST_F(TargetEdges, SecondDownloadOfANewTargetFailsLockedAndLeavesTheFirstOnesFile) {
    RecordingDownloader first;
    first.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    first.m_targetPath = target.c_str();
    std::promise<void> writing;
    std::promise<void> secondDone;
    std::shared_future<void> secondDoneSeen = secondDone.get_future().share();
    first.onFirstProgress = [&] {
        writing.set_value();
        secondDoneSeen.wait_for(kBound);
    };
    std::future<bool> firstResult;

    StagedDownloader second;
    second.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    second.m_targetPath = target.c_str();
    second.atFirstStage = [&] {
        firstResult = std::async(std::launch::async, [&first] { return first.Download(); });
        writing.get_future().wait_for(kBound);
    };
    EXPECT_FALSE(second.Download());
    secondDone.set_value();
    ASSERT_TRUE(firstResult.valid());
    ASSERT_EQ(firstResult.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(firstResult.get()) << FirstError(first);
    EXPECT_EQ(second.errors, (std::vector<std::string>{kLocked}));
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"target.bin"}));
}

TEST_F(TargetEdges, OverwriteOfATargetWithTheLongestNamesReplacesIt) {
    for (const std::size_t length : {std::size_t{237}, std::size_t{238}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string longName = dir.File(std::string(length, 'n'));
        WriteWholeFile(longName, "old");
        RecordingDownloader d;
        d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        d.m_targetPath = longName.c_str();
        EXPECT_TRUE(d.Download()) << FirstError(d);
        EXPECT_TRUE(ReadWholeFile(longName) == PatternBytes(0, kFileSize));
        EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{std::string(length, 'n')}));
        ::unlink(longName.c_str());
    }
}

}  // namespace
