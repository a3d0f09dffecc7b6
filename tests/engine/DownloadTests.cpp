// Whole downloads against a private nginx and our fault server: the file's bytes, the
// result and the exact report texts.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "RecordingDownloader.h"
#include "TestFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

using peers::PatternBytes;

namespace {

constexpr std::size_t kFileSize = 100000;
constexpr std::size_t kSmallDisk = 128 * 1024;  // whole pages, so exactly this much fits

// A tmpfs of kSmallDisk bytes on a directory, unmounted at the end; needs root.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : m_dir(dir) {
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(kSmallDisk)).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted = false;
};

std::string Zeros(std::size_t count) { return std::string(count, '\0'); }

// Answers every request with the whole file, ignoring any Range header.
void WholeFileIgnoringRange(peers::Connection& c) { c.Respond(200, {}, PatternBytes(0, 50000)); }

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new peers::Nginx;
        fault = new peers::FaultServer;
        nginx->PutFile("a.bin", kFileSize);
        nginx->PutFile("small.bin", 2000);
        nginx->PutFile("empty.bin", std::string());
        nginx->PutFile("disk-full-at-write.bin", 3 * kSmallDisk);
        nginx->PutFile("disk-full-at-close.bin", kSmallDisk + 8000);
        fault->Route("/whole", WholeFileIgnoringRange);
        fault->Route("/wrong-range", [](peers::Connection& c) {
            c.Respond(206, {{"Content-Range", "bytes 0-49999/50000"}}, PatternBytes(0, 50000));
        });
        fault->Route("/no-range", [](peers::Connection& c) { c.Respond(206, {}, PatternBytes(0, 50000)); });
        fault->Route("/no-length", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + PatternBytes(0, 30000));
            c.Close();
        });
        fault->Route("/long-length", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0000000000005000\r\n\r\n" + PatternBytes(0, 5000));
        });
        fault->Route("/letters-length", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + PatternBytes(0, 100));
            c.Close();
        });
        fault->Route("/cut", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + PatternBytes(0, 4000));
            c.Close();
        });
        fault->Route("/stall", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + PatternBytes(0, 2000));
            c.StallUntilStopped();
        });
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
        d.m_targetPath = target.c_str();
    }

    static peers::Nginx* nginx;
    static peers::FaultServer* fault;
    peers::TempDir dir;
    std::string target;
    RecordingDownloader d;
};

peers::Nginx* Download::nginx = nullptr;
peers::FaultServer* Download::fault = nullptr;

TEST_F(Download, FreshDownloadIsByteExactWithOneCallOfEachHookInOrder) {
    d.m_url = nginx->HttpUrl("/files/small.bin").c_str();
    d.m_readBufferSize = 1024;
    ASSERT_TRUE(d.Download()) << (d.errors.empty() ? "" : d.errors.front());
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 2000));
    EXPECT_EQ(d.calls, (std::vector<std::string>{
                           "CreateSession", "CreateConnection", "CreateRequest", "SetProxyCredentials:16",
                           "SetServerCredentials:16", "GetRequestHeaders", "SetStatus:Getting file information",
                           "OnGotContentLength:2000", "SetStatus:Retrieving the file", "OnProgress"}));
    // One call per chunk of at most the read size, and one for the final empty read.
    ASSERT_GE(d.progressTotals.size(), 3u);
    EXPECT_LE(d.progressTotals.front(), 1024u);
    EXPECT_EQ(d.progressTotals[d.progressTotals.size() - 2], 2000u);
    EXPECT_EQ(d.progressTotals.back(), 2000u);
    EXPECT_EQ(d.progressExpected.back(), 2000u);
    EXPECT_EQ(d.m_hRequest.load(), nullptr);
}

struct TargetCase {
    const char* name;
    bool exists;
    std::size_t existingSize;   // pattern bytes already in the file
    std::string extra;          // bytes after them that the download must replace
    ULONGLONG offset;
    std::string expected;
    ULONGLONG expectedTotal;    // bytes of this transfer
};

TEST_F(Download, TargetAndOffsetCombinations) {
    const TargetCase cases[] = {
        {"missing, no offset", false, 0, "", 0, PatternBytes(0, kFileSize), kFileSize},
        {"missing, offset", false, 0, "", 40000, Zeros(40000) + PatternBytes(40000, kFileSize - 40000),
         kFileSize - 40000},
        {"existing, no offset", true, 0, std::string(150000, 'x'), 0, PatternBytes(0, kFileSize), kFileSize},
        {"existing, offset", true, 40000, "", 40000, PatternBytes(0, kFileSize), kFileSize - 40000},
        {"existing longer, offset", true, 40000, std::string(90000, 'x'), 40000, PatternBytes(0, kFileSize),
         kFileSize - 40000},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(target.c_str());
        if (c.exists) WriteWholeFile(target, PatternBytes(0, c.existingSize) + c.extra);
        RecordingDownloader r;
        r.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = c.offset;
        ASSERT_TRUE(r.Download()) << (r.errors.empty() ? "" : r.errors.front());
        EXPECT_TRUE(ReadWholeFile(target) == c.expected);
        EXPECT_EQ(r.progressTotals.back(), c.expectedTotal);
        EXPECT_EQ(r.progressExpected.back(), kFileSize);
        EXPECT_EQ(r.contentLengths, (std::vector<ULONGLONG>{c.expectedTotal}));
    }
}

TEST_F(Download, ResumeAnsweredWithTheWholeFileSkipsWhatIsOnDisk) {
    WriteWholeFile(target, PatternBytes(0, 20000));
    d.m_url = fault->Url("/whole").c_str();
    d.m_resumeOffset = 20000;
    ASSERT_TRUE(d.Download());
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 50000));
    EXPECT_EQ(d.contentLengths, (std::vector<ULONGLONG>{50000}));
    EXPECT_EQ(d.progressTotals.back(), 30000u);
    EXPECT_EQ(d.progressExpected.back(), 50000u);
    EXPECT_EQ(fault->Requests().back().Header("Range"), "bytes=20000-");
}

TEST_F(Download, ResumeBeyondTheEndOfAWholeFileAnswerFails) {
    WriteWholeFile(target, PatternBytes(0, 60000));
    d.m_url = fault->Url("/whole").c_str();
    d.m_resumeOffset = 60000;
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.errors, (std::vector<std::string>{
                            "Failed to receive a valid HTTP response from the server, Response Code:200"}));
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 60000));
}

TEST_F(Download, PartialAnswerNotStartingAtTheOffsetWritesNothing) {
    for (const char* path : {"/wrong-range", "/no-range"}) {
        SCOPED_TRACE(path);
        WriteWholeFile(target, "existing content");
        RecordingDownloader r;
        r.m_url = fault->Url(path).c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = 16;
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{
                                "Failed to receive a valid HTTP response from the server, Response Code:206"}));
        EXPECT_EQ(ReadWholeFile(target), "existing content");
    }
}

TEST_F(Download, UrlWithoutSchemeGetsHttpAndKeepsIt) {
    const std::string bare = "127.0.0.1:" + std::to_string(nginx->HttpPort()) + "/files/small.bin";
    d.m_url = bare.c_str();
    ASSERT_TRUE(d.Download());
    EXPECT_EQ(d.m_url, CString(("http://" + bare).c_str()));
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 2000));
}

TEST_F(Download, NotFoundReportsTheStatusAndLeavesTargetsAsTheyWere) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        ::unlink(target.c_str());
        if (existing) WriteWholeFile(target, "keep me");
        RecordingDownloader r;
        r.m_url = nginx->HttpUrl("/files/missing.bin").c_str();
        r.m_targetPath = target.c_str();
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{
                                "Failed to receive a valid HTTP response from the server, Response Code:404"}));
        EXPECT_EQ(PathExists(target), existing);
        if (existing) {
            EXPECT_EQ(ReadWholeFile(target), "keep me");
        }
    }
}

TEST_F(Download, RefusedConnectionReportsTheSendAndKeepsAnExistingTarget) {
    WriteWholeFile(target, "keep me");
    d.m_url = ("http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/x").c_str();
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.errors, (std::vector<std::string>{WinHttpErrorText(111, ERROR_WINHTTP_CANNOT_CONNECT).str()}));
    EXPECT_EQ(ReadWholeFile(target), "keep me");
}

TEST_F(Download, EmptyBodyCompletesWithOneProgressCall) {
    d.m_url = nginx->HttpUrl("/files/empty.bin").c_str();
    ASSERT_TRUE(d.Download());
    EXPECT_EQ(ReadWholeFile(target), "");
    EXPECT_EQ(d.progressTotals, (std::vector<ULONGLONG>{0}));
    EXPECT_EQ(d.contentLengths, (std::vector<ULONGLONG>{0}));
}

TEST_F(Download, LengthThatCannotBeReadCountsAsUnknown) {
    for (const char* path : {"/no-length", "/long-length"}) {
        SCOPED_TRACE(path);
        RecordingDownloader r;
        r.m_url = fault->Url(path).c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = 0;
        ASSERT_TRUE(r.Download());
        EXPECT_TRUE(r.contentLengths.empty());
        for (std::size_t i = 0; i < r.progressKnown.size(); ++i) {
            EXPECT_FALSE(r.progressKnown[i]);
            EXPECT_EQ(r.progressExpected[i], 0u);
        }
        EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, std::string(path) == "/no-length" ? 30000 : 5000));
    }
}

TEST_F(Download, LengthOfLettersIsAnInvalidResponse) {
    d.m_url = fault->Url("/letters-length").c_str();
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.errors,
              (std::vector<std::string>{WinHttpErrorText(112, ERROR_WINHTTP_INVALID_SERVER_RESPONSE).str()}));
    EXPECT_FALSE(PathExists(target));
}

// Small reads are written behind; a full disk still fails the download with the report of a
// failed write, whether the write that meets it comes during the transfer or at the close.
TEST_F(Download, FullDiskFailsWithTheWriteErrorAndRemovesTheNewTarget) {
    const std::string mountPoint = dir.File("disk");
    ASSERT_TRUE(::mkdir(mountPoint.c_str(), 0700) == 0 || errno == EEXIST);
    const SmallDisk disk(mountPoint);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const char* name : {"disk-full-at-write.bin", "disk-full-at-close.bin"}) {
        SCOPED_TRACE(name);
        RecordingDownloader r;
        const std::string onDisk = mountPoint + "/target.bin";
        r.m_url = nginx->HttpUrl(std::string("/files/") + name).c_str();
        r.m_targetPath = onDisk.c_str();
        r.m_readBufferSize = 1024;
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{WinHttpErrorText(114, ENOSPC).str()}));
        EXPECT_FALSE(PathExists(onDisk));
    }
}

TEST_F(Download, BodyCutShortFailsAndRemovesTheNewTarget) {
    d.m_url = fault->Url("/cut").c_str();
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.errors, (std::vector<std::string>{WinHttpErrorText(114, ERROR_WINHTTP_CONNECTION_ERROR).str()}));
    EXPECT_FALSE(PathExists(target));
}

TEST_F(Download, AbortInsideTheHooksEndsWithoutReportAndRemovesTheNewTarget) {
    for (bool insideReceivedData : {true, false}) {
        SCOPED_TRACE(insideReceivedData ? "inside OnReceivedData" : "at the end of an iteration");
        RecordingDownloader r;
        r.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        r.m_targetPath = target.c_str();
        (insideReceivedData ? r.onReceived : r.onFirstProgress) = [&r] { r.Abort(); };
        EXPECT_FALSE(r.Download());
        EXPECT_TRUE(r.errors.empty());
        EXPECT_FALSE(PathExists(target));
    }
}

TEST_F(Download, AbortFromAnotherThreadEndsABlockedRead) {
    d.m_url = fault->Url("/stall").c_str();
    std::atomic<bool> result{true};
    std::thread worker([&] { result = d.Download(); });
    for (int i = 0; i < 1000 && d.progressCalls < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the worker block in its next read
    d.Abort();
    worker.join();
    EXPECT_FALSE(result);
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_EQ(d.errors[0].rfind("An error occurred while downloading the file, Error:", 0), 0u) << d.errors[0];
    EXPECT_FALSE(PathExists(target));
}

TEST_F(Download, SpeedLimitHoldsTheAverageDown) {
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    d.m_speedLimit = 200.0;  // bytes per millisecond
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.Download());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The average since the start is at most the limit, so this much time must pass.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kFileSize / 200 - 20));
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
}

TEST_F(Download, AbortEndsASpeedLimitPauseAtOnce) {
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    d.m_speedLimit = 0.001;  // the first 1024 bytes alone would pause for 17 minutes
    std::thread aborter;
    d.onReceived = [&] {
        if (!aborter.joinable()) aborter = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            d.Abort();
        });
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.Download());
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(PathExists(target));
}

TEST_F(Download, RefusedBeforeAnyNetworkWork) {
    const std::size_t requestsBefore = fault->ConnectionCount();
    struct Case {
        const char* name;
        std::function<void(RecordingDownloader&)> set;
        std::string error;
    };
    const Case cases[] = {
        {"read buffer of 0", [](RecordingDownloader& r) { r.m_readBufferSize = 0; },
         WinHttpErrorText(110, ERROR_INVALID_PARAMETER).str()},
        {"target in a missing folder",
         [this](RecordingDownloader& r) { r.m_targetPath = dir.File("missing/x.bin").c_str(); },
         WinHttpErrorText(131, ENOENT).str()},
        {"empty target", [](RecordingDownloader& r) { r.m_targetPath.Empty(); }, WinHttpErrorText(131, ENOENT).str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDownloader r;
        r.m_url = fault->Url("/whole").c_str();
        r.m_targetPath = target.c_str();
        c.set(r);
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{c.error}));
        EXPECT_FALSE(PathExists(target));
    }
    EXPECT_EQ(fault->ConnectionCount(), requestsBefore);
}

TEST_F(Download, UnknownConnectionTypeOpensNoSession) {
    d.m_url = fault->Url("/whole").c_str();
    d.m_connectionType = static_cast<ConnectionType>(5);
    EXPECT_FALSE(d.Download());
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_EQ(d.errors[0].rfind("An error occurred while attempting to download the file, Error:", 0), 0u);
    EXPECT_EQ(d.calls.back(), "OnWinHttpError:110");
}

}  // namespace
