// Whole downloads against a private nginx and our fault server: the file's bytes, the
// result and the exact report texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "RecordingDownloader.h"
#include "SmallDisk.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Process.h"
#include "peers/TempDir.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

using peers::PatternBytes;

namespace {

constexpr std::size_t kFileSize = 100000;
constexpr std::size_t kSmallDisk = 128 * 1024;  // whole pages, so exactly this much fits

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows symbolic links. A path that does not exist leaves the zeroed structure as it is, so 0
// means no such file, which the refusal test relies on.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode;
}

// Puts the whole body into one chunk, its size in hexadecimal, and ends with the empty chunk: 8
// bytes become "8", the bytes and "0", each followed by a line end, then a blank line.
std::string Chunked(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// Answers every request with the whole file, ignoring any Range header.
void WholeFileIgnoringRange(peers::Connection& c) { c.Respond(200, {}, PatternBytes(0, 50000)); }

// Both servers are started once for the suite, while each test gets its own folder, target path
// and downloader. Tests that loop over cases create a downloader per case, so that recorded calls
// and errors do not mix.
class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new peers::Nginx;
        fault = new peers::FaultServer;
        nginx->PutFile("a.bin", kFileSize);
        nginx->PutFile("small.bin", 2000);
        nginx->PutFile("empty.bin", std::string());
        // At 393216 bytes, three times the disk, this file runs out of space while the body is
        // still arriving. The next one is only 8000 bytes too large, so its excess can still sit
        // in the write buffer when the last read is done.
        nginx->PutFile("disk-full-at-write.bin", 3 * kSmallDisk);
        nginx->PutFile("disk-full-at-close.bin", kSmallDisk + 8000);
        fault->Route("/whole", WholeFileIgnoringRange);
        // The same 50000 bytes without a Content-Length: the closing of the connection marks the
        // end, so the client learns the size only by reading to it.
        fault->Route("/whole-unsized", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + PatternBytes(0, 50000));
            c.Close();
        });
        // Claims a range from byte 0 whatever was asked, so it contradicts a resume at any other
        // offset.
        fault->Route("/wrong-range", [](peers::Connection& c) {
            c.Respond(206, {{"Content-Range", "bytes 0-49999/50000"}}, PatternBytes(0, 50000));
        });
        // A 206 without a Content-Range leaves open where its bytes belong.
        fault->Route("/no-range", [](peers::Connection& c) { c.Respond(206, {}, PatternBytes(0, 50000)); });
        fault->Route("/no-length", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + PatternBytes(0, 30000));
            c.Close();
        });
        // The length has 16 digits, padded with zeros, though its value is just 5000; the body has
        // exactly that size.
        fault->Route("/long-length", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0000000000005000\r\n\r\n" + PatternBytes(0, 5000));
        });
        fault->Route("/letters-length", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + PatternBytes(0, 100));
            c.Close();
        });
        // Answers to a resume at 5 of a 10-byte file.
        fault->Route("/range/short-of-the-end", [](peers::Connection& c) {
            // The range itself is what was asked, but by its total of 100 the file goes on after
            // byte 9.
            c.Respond(206, {{"Content-Range", "bytes 5-9/100"}}, PatternBytes(5, 5));
        });
        fault->Route("/range/one-short-of-the-end", [](peers::Connection& c) {
            // Bytes 5 to 8 of 10 are four bytes, so byte 9 is missing although the header and the
            // body agree with each other.
            c.Respond(206, {{"Content-Range", "bytes 5-8/10"}}, PatternBytes(5, 4));
        });
        // A body of n bytes with the Content-Length n, against a range of 5 bytes.
        for (const std::size_t n : {std::size_t{4}, std::size_t{6}, std::size_t{8}}) {
            // The header promises bytes 5 to 9, five in all, while the body's length says 4, 6 or
            // 8. The contradiction is visible before any of the body is read.
            fault->Route("/range/length-" + std::to_string(n), [n](peers::Connection& c) {
                c.Respond(206, {{"Content-Range", "bytes 5-9/10"}}, PatternBytes(5, n));
            });
        }
        for (const std::size_t n : {std::size_t{3}, std::size_t{4}, std::size_t{6}, std::size_t{8}}) {
            // The same contradiction in chunked form: no total length stands in the headers, so it
            // shows only as the chunk arrives.
            fault->Route("/range/chunked-" + std::to_string(n), [n](peers::Connection& c) {
                c.Respond(206, {{"Content-Range", "bytes 5-9/10"}, {"Transfer-Encoding", "chunked"}},
                    Chunked(PatternBytes(5, n)));
            });
        }
        // The asterisk says the server does not know the file's size, which HTTP allows, so the
        // end of the range cannot be compared with it.
        fault->Route("/range/unknown-total", [](peers::Connection& c) {
            c.Respond(206, {{"Content-Range", "bytes 5-9/*"}}, PatternBytes(5, 5));
        });
        fault->Route("/range/rest", [](peers::Connection& c) {
            c.Respond(206, {{"Content-Range", "bytes 5-9/10"}}, PatternBytes(5, 5));
        });
        fault->Route("/junk-status", [](peers::Connection& c) {
            c.Send("SSH-2.0-OpenSSH_9.2\r\n\r\n");
            c.Close();
        });
        // One header line of 300 KiB ahead of an otherwise valid two-byte answer.
        fault->Route("/huge-header", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1024, 'a') + "\r\nContent-Length: 2\r\n\r\nok");
            c.Close();
        });
        // Promises 10000 bytes and closes after 4000, as a broken connection would.
        fault->Route("/cut", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + PatternBytes(0, 4000));
            c.Close();
        });
        // Sends 2000 of 100000 bytes and then keeps the connection open, so the client's next read
        // blocks until something ends it.
        fault->Route("/stall", [](peers::Connection& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + PatternBytes(0, 2000));
            c.StallUntilStopped();
        });
    }
    static void TearDownTestSuite() {
        delete fault;
        delete nginx;
    }
    // Runs before each test. The shared downloader gets its target here, and tests that use it set
    // at least the URL.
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

// Fixes the order of the hooks, which derived classes may depend on. The recorder lists OnProgress
// once even though several progress totals are checked below.
TEST_F(Download, FreshDownloadIsByteExactWithOneCallOfEachHookInOrder) {
    d.m_url = nginx->HttpUrl("/files/small.bin").c_str();
    // 2000 bytes do not fit into one read of 1024, so at least two reads carry data and a last one
    // is empty: three progress calls or more.
    d.m_readBufferSize = 1024;
    ASSERT_TRUE(d.Download()) << (d.errors.empty() ? "" : d.errors.front());
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 2000));
    EXPECT_EQ(d.calls,
        (std::vector<std::string>{"CreateSession", "CreateConnection", "CreateRequest", "SetProxyCredentials:16",
            "SetServerCredentials:16", "GetRequestHeaders", "SetStatus:Getting file information",
            "OnGotContentLength:2000", "SetStatus:Retrieving the file", "OnProgress", "CheckCompletedFile"}));
    // One call per chunk of at most the read size, and one for the final empty read.
    ASSERT_GE(d.progressTotals.size(), 3u);
    EXPECT_LE(d.progressTotals.front(), 1024u);
    // The last read with data already brings the total to 2000; the empty read that ends the body
    // reports the same total again.
    EXPECT_EQ(d.progressTotals[d.progressTotals.size() - 2], 2000u);
    EXPECT_EQ(d.progressTotals.back(), 2000u);
    EXPECT_EQ(d.progressExpected.back(), 2000u);
    // The request handle must be gone once Download returns, not only when the object is
    // destroyed.
    EXPECT_EQ(d.m_hRequest.load(), nullptr);
}

// The file on disk before the download is existingSize pattern bytes followed by extra. The x
// bytes in extra differ from the pattern, so the comparison shows which were kept and which were
// replaced.
struct TargetCase {
    const char* name;
    bool exists;
    std::size_t existingSize;  // pattern bytes already in the file
    std::string extra;         // bytes after them that the download must replace
    ULONGLONG offset;
    std::string expected;
    ULONGLONG expectedTotal;  // bytes of this transfer
};

// Engine objects given one pool reuse each other's connection; without one, each has its own.
TEST_F(Download, ObjectsGivenOnePoolShareTheirConnection) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "one pool" : "no pool");
        // The query marks this round's requests in the log that all tests of the suite share;
        // nginx serves the same file either way.
        const std::string query = pooled ? "?pooled" : "?own";
        const auto pool = pooled ? std::make_shared<platform::ConnectionPool>() : nullptr;
        for (int i = 0; i < 3; ++i) {
            RecordingDownloader r;
            r.m_url = nginx->HttpUrl("/files/a.bin" + query).c_str();
            r.m_targetPath = dir.File("pooled-" + std::to_string(i)).c_str();
            r.m_connectionPool = pool;
            EXPECT_TRUE(r.Download()) << (r.errors.empty() ? "" : r.errors.front());
            EXPECT_TRUE(ReadWholeFile(dir.File("pooled-" + std::to_string(i))) == PatternBytes(0, kFileSize));
        }
        // A set of connection numbers, so three requests over one connection count once: 1 with
        // the pool, 3 without.
        std::set<std::uint64_t> connections;
        for (const peers::AccessEntry& entry : nginx->Accesses()) {
            if (entry.uri == "/files/a.bin" + query) connections.insert(entry.connection);
        }
        EXPECT_EQ(connections.size(), pooled ? 1u : 3u);
    }
}

// Combines a missing, a shorter and a longer target with and without an offset. A missing target
// resumed at 40000 gets zeros up to there; a longer one of 130000 bytes must end at 100000, with
// no old bytes left behind.
TEST_F(Download, TargetAndOffsetCombinations) {
    const TargetCase cases[] = {
        {"missing, no offset", false, 0, "", 0, PatternBytes(0, kFileSize), kFileSize},
        {"missing, offset", false, 0, "", 40000, std::string(40000, '\0') + PatternBytes(40000, kFileSize - 40000),
            kFileSize - 40000},
        {"existing, no offset", true, 0, std::string(150000, 'x'), 0, PatternBytes(0, kFileSize), kFileSize},
        {"existing, offset", true, 40000, "", 40000, PatternBytes(0, kFileSize), kFileSize - 40000},
        {"existing, offset at its end", true, 40000, std::string(10, 'x'), 40010,
            PatternBytes(0, 40000) + std::string(10, 'x') + PatternBytes(40010, kFileSize - 40010), kFileSize - 40010},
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
        // Progress counts the bytes of this transfer, while the expected value is the size of the
        // whole file: a resume at 40000 ends with 60000 against 100000.
        EXPECT_EQ(r.progressTotals.back(), c.expectedTotal);
        EXPECT_EQ(r.progressExpected.back(), kFileSize);
        EXPECT_EQ(r.contentLengths, (std::vector<ULONGLONG>{c.expectedTotal}));
    }
}

// The server ignores the range and sends all 50000 bytes. The first 20000 are read and dropped, so
// 30000 count as progress, while the announced length stays 50000.
TEST_F(Download, ResumeAnsweredWithTheWholeFileSkipsWhatIsOnDisk) {
    WriteWholeFile(target, PatternBytes(0, 20000));
    d.m_url = fault->Url("/whole").c_str();
    d.m_resumeOffset = 20000;
    ASSERT_TRUE(d.Download());
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 50000));
    EXPECT_EQ(d.contentLengths, (std::vector<ULONGLONG>{50000}));
    EXPECT_EQ(d.progressTotals.back(), 30000u);
    EXPECT_EQ(d.progressExpected.back(), 50000u);
    // Shows that the range was asked for, so the full answer was the server's choice.
    EXPECT_EQ(fault->Requests().back().Header("Range"), "bytes=20000-");
}

TEST_F(Download, RestartOnFullResponseReplacesWhatIsOnDiskFromByteZero) {
    // What is on disk is not the server's file: the 200 says so, and every byte is replaced.
    for (const char* path : {"/whole", "/whole-unsized"}) {
        SCOPED_TRACE(path);
        // 10000 bytes longer than the server's file, so a target that was overwritten but not
        // shortened would fail the comparison.
        WriteWholeFile(target, std::string(60000, 'x'));
        RecordingDownloader r;
        r.m_url = fault->Url(path).c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = 20000;
        r.m_restartOnFullResponse = true;
        ASSERT_TRUE(r.Download()) << (r.errors.empty() ? "" : r.errors.front());
        EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 50000));
        // The offset is set back to 0 in the object itself, so a caller can tell afterwards that
        // the transfer started over.
        EXPECT_EQ(r.m_resumeOffset, 0u);
        EXPECT_EQ(r.progressTotals.back(), 50000u);
    }
    // A 206 still continues at the offset.
    WriteWholeFile(target, PatternBytes(0, 1000));
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    d.m_resumeOffset = 1000;
    d.m_restartOnFullResponse = true;
    ASSERT_TRUE(d.Download());
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
    // With a 206 the offset stays, which separates this case from the restart above.
    EXPECT_EQ(d.m_resumeOffset, 1000u);
}

TEST_F(Download, WithoutFileTheBytesReachOnlyTheHook) {
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    // No path is needed without a file. With a file wanted, an empty path is refused, as
    // RefusedBeforeAnyNetworkWork checks.
    d.m_targetPath.Empty();
    d.m_downloadWithoutFile = true;
    std::string received;
    // Appends by pointer and count, because the bytes are binary and may contain zeros.
    d.onData = [&](const BYTE* data, DWORD count) { received.append(reinterpret_cast<const char*>(data), count); };
    ASSERT_TRUE(d.Download()) << (d.errors.empty() ? "" : d.errors.front());
    EXPECT_TRUE(received == PatternBytes(0, kFileSize));
    EXPECT_FALSE(PathExists(target));
}

// An answer that ends before the offset cannot continue the file. With a Content-Length this is
// known from the headers; without one, only when the body ends early, and in both cases the target
// must stay untouched.
TEST_F(Download, WholeFileAnswerShorterThanTheOffsetSaysSoAndLeavesTheTarget) {
    // The answer holds 50000 bytes, with and without a Content-Length; more is on disk than the offset.
    struct OffsetCase {
        ULONGLONG offset;
        bool succeeds;
    };
    const OffsetCase cases[] = {
        {60000, false},  // far past the server's file
        {50001, false},  // one past it
        {50000, true},   // exactly at its end: nothing is left to write
    };
    for (const char* path : {"/whole", "/whole-unsized"}) {
        for (const OffsetCase& c : cases) {
            SCOPED_TRACE(std::string(path) + " at " + std::to_string(c.offset));
            // The first bytes agree with the server's file up to the offset, then come 500 that do
            // not belong to it. They show whether the target was cut or left alone.
            const std::string before = PatternBytes(0, c.offset) + std::string(500, 'x');
            WriteWholeFile(target, before);
            RecordingDownloader r;
            r.m_url = fault->Url(path).c_str();
            r.m_targetPath = target.c_str();
            r.m_resumeOffset = c.offset;
            EXPECT_EQ(r.Download(), c.succeeds);
            if (c.succeeds) {
                EXPECT_TRUE(r.errors.empty());
                // At exactly 50000 nothing is written, yet the 500 extra bytes must go: the target
                // ends where the server's file ends.
                EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 50000));
                EXPECT_EQ(r.progressTotals.back(), 0u);
            } else {
                EXPECT_EQ(r.errors, (std::vector<std::string>{"Failed to resume: the server's file is shorter than "
                                                              "the resume offset, Response Code:200"}));
                EXPECT_TRUE(ReadWholeFile(target) == before);
            }
        }
    }
}

TEST_F(Download, PartialAnswerNotStartingAtTheOffsetWritesNothing) {
    for (const char* path : {"/wrong-range", "/no-range"}) {
        SCOPED_TRACE(path);
        WriteWholeFile(target, "existing content");
        RecordingDownloader r;
        r.m_url = fault->Url(path).c_str();
        r.m_targetPath = target.c_str();
        // The existing text is 16 bytes long, so this offset is its end and the resume itself is
        // valid; only the server's answer is at fault.
        r.m_resumeOffset = 16;
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors,
            (std::vector<std::string>{"Failed to receive a valid HTTP response from the server, Response Code:206"}));
        EXPECT_EQ(ReadWholeFile(target), "existing content");
    }
}

// Resumes at byte 5 of a 10-byte file. The range, the total and the body must fit together; a
// total given as unknown is accepted, because nothing then contradicts the range.
TEST_F(Download, PartialAnswerMustHoldExactlyTheRestOfTheFile) {
    struct RangeCase {
        const char* path;
        bool succeeds;
        std::string after;  // the target afterwards
    };
    // Five good bytes and three wrong ones, 8 in all, so a target that was changed, cut or
    // extended differs from this value.
    const std::string before = PatternBytes(0, 5) + "xxx";
    const RangeCase cases[] = {
        {"/range/rest", true, PatternBytes(0, 10)},
        {"/range/unknown-total", true, PatternBytes(0, 10)},
        {"/range/short-of-the-end", false, before},
        {"/range/one-short-of-the-end", false, before},
        {"/range/length-8", false, before},
        {"/range/length-6", false, before},  // a length one more than the range
        {"/range/length-4", false, before},  // and one less
        {"/range/chunked-8", false, before},
        {"/range/chunked-6", false, before},
        // What came is the range's own start, in place, as a cut body leaves it.
        {"/range/chunked-3", false, PatternBytes(0, 8)},
        {"/range/chunked-4", false, PatternBytes(0, 9)},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.path);
        WriteWholeFile(target, before);
        RecordingDownloader r;
        r.m_url = fault->Url(c.path).c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = 5;
        EXPECT_EQ(r.Download(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(r.errors, (std::vector<std::string>{
                                    "Failed to receive a valid HTTP response from the server, Response Code:206"}));
        }
        // For a chunked body of 3 the target holds 5 + 3 = 8 bytes, as many as before, but the x
        // bytes are now the right ones. A body that is too long instead leaves the old content.
        EXPECT_TRUE(ReadWholeFile(target) == c.after) << ReadWholeFile(target).size();
    }
}

// The end is inclusive, as in the HTTP header: 0 to 999 is 1000 bytes. An answer may stop earlier
// only where the file ends, so 5-9/10 satisfies a request for 5 to 20, while 5-9/100 does not.
TEST_F(Download, RangeEndAsksForABoundedRangeAndTakesExactlyIt) {
    struct RangeCase {
        std::string url;
        ULONGLONG offset;
        ULONGLONG end;
        bool succeeds;
        std::string received;
    };
    const std::string file = nginx->HttpUrl("/files/a.bin");
    const RangeCase cases[] = {
        {file + "?from-zero", 0, 999, true, PatternBytes(0, 1000)},
        {file + "?middle", 10000, 29999, true, PatternBytes(10000, 20000)},
        // The file ends before the asked end: the answer holds what there is.
        {file + "?past-the-end", 90000, 199999, true, PatternBytes(90000, 10000)},
        {fault->Url("/range/rest"), 5, 9, true, PatternBytes(5, 5)},
        {fault->Url("/range/rest"), 5, 20, true, PatternBytes(5, 5)},
        {fault->Url("/range/short-of-the-end"), 5, 9, true, PatternBytes(5, 5)},
        // More than asked, or less while the file goes on: bytes nobody asked for, or a hole.
        {fault->Url("/range/rest"), 5, 7, false, ""},
        {fault->Url("/range/short-of-the-end"), 5, 20, false, ""},
        // A server that ignores ranges sends the whole file, as without an end.
        {fault->Url("/whole"), 0, 999, true, PatternBytes(0, 50000)},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(c.offset) + "-" + std::to_string(c.end));
        RecordingDownloader r;
        r.m_url = c.url.c_str();
        // Without a file the bytes can be checked alone, with no zeros in front of the offset as a
        // new target would have.
        r.m_downloadWithoutFile = true;
        r.m_resumeOffset = c.offset;
        r.m_rangeEnd = c.end;
        std::string received;
        r.onData = [&](const BYTE* data, DWORD count) { received.append(reinterpret_cast<const char*>(data), count); };
        EXPECT_EQ(r.Download(), c.succeeds) << (r.errors.empty() ? "" : r.errors.front());
        if (!c.succeeds) {
            EXPECT_EQ(r.errors, (std::vector<std::string>{
                                    "Failed to receive a valid HTTP response from the server, Response Code:206"}));
        }
        // The refused cases expect an empty string: the answer is rejected before any byte reaches
        // the hook.
        EXPECT_TRUE(received == c.received) << received.size();
    }
    // Stays empty when no request matches, and the comparison below then fails.
    std::optional<std::string> asked;
    for (const peers::AccessEntry& entry : nginx->Accesses()) {
        if (entry.uri.ends_with("?middle")) asked = entry.range;
    }
    EXPECT_EQ(asked, "bytes=10000-29999");
    // The last case starts at offset 0 and still sends a range, because an end was set.
    EXPECT_EQ(fault->Requests().back().Header("Range"), "bytes=0-999");
}

// Failure at any point, be it the status, the body, an abort or the final check, must leave the
// old file with its content and permissions. The new body is therefore written to a second file
// that takes the old one's place at the end.
TEST_F(Download, OverwriteReplacesTheOldFileOnlyWithACompleteDownload) {
    struct OverwriteCase {
        const char* name;
        std::string url;
        std::function<void(RecordingDownloader&)> set;
        bool succeeds;
    };
    const OverwriteCase cases[] = {
        {"complete", nginx->HttpUrl("/files/a.bin"), {}, true},
        {"cut body", fault->Url("/cut"), {}, false},
        {"not found", nginx->HttpUrl("/files/missing.bin"), {}, false},
        {"aborted", nginx->HttpUrl("/files/a.bin"),
            [](RecordingDownloader& r) { r.onFirstProgress = [&r] { r.Abort(); }; }, false},
        {"refused by CheckCompletedFile", nginx->HttpUrl("/files/a.bin"),
            [](RecordingDownloader& r) { r.completedFileAccepted = false; }, false},
    };
    for (const OverwriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(target, "keep me");
        // An unusual mode, so a replacement created with default permissions would show.
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        RecordingDownloader r;
        r.m_url = c.url.c_str();
        r.m_targetPath = target.c_str();
        if (c.set) c.set(r);
        std::vector<std::string> during;
        std::string targetDuring;
        r.onReceived = [&] {
            // Looks only at the first piece of data. The list stays empty when no body arrives, as
            // with the 404, and the checks on it are then skipped.
            if (!during.empty()) return;
            during = Entries(dir.Path());
            targetDuring = ReadWholeFile(target);
        };
        EXPECT_EQ(r.Download(), c.succeeds);
        // No second file may remain, whether it was moved into place or thrown away.
        EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"target.bin"}));
        EXPECT_EQ(ModeOf(target) & 07777, 0604u);
        if (c.succeeds) {
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
        } else {
            EXPECT_EQ(ReadWholeFile(target), "keep me");
        }
        if (!during.empty()) {
            // The body goes into a new file beside the old one, which stays whole meanwhile.
            ASSERT_EQ(during.size(), 2u);
            EXPECT_EQ(during[1].rfind("target.bin.incomplete-", 0), 0u) << during[1];
            EXPECT_EQ(targetDuring, "keep me");
            if (!r.checkedPaths.empty()) {
                // CheckCompletedFile is shown the unfinished file, before it replaces the old one,
                // so a refusal costs nothing.
                EXPECT_EQ(r.checkedPaths[0], dir.File(during[1]));
            }
        }
    }
}

// The hook runs once, after the last byte is written, and its answer decides the result. A refusal
// removes a new file and keeps an old one, but cannot undo a resume, which has already changed the
// target itself.
TEST_F(Download, CheckCompletedFileSeesTheWholeClosedFileBeforeItCounts) {
    struct CheckCase {
        const char* name;
        std::optional<std::string> before;
        ULONGLONG offset;
        bool accepted;
        std::optional<std::string> after;  // none: no target afterwards
    };
    const std::string whole = PatternBytes(0, kFileSize);
    const CheckCase cases[] = {
        {"new target, accepted", std::nullopt, 0, true, whole},
        {"new target, refused", std::nullopt, 0, false, std::nullopt},
        {"resume, accepted", PatternBytes(0, 30000), 30000, true, whole},
        // A resume writes in place: the hook's refusal leaves what it wrote.
        {"resume, refused", PatternBytes(0, 30000), 30000, false, whole},
        {"overwrite, accepted", std::string("old"), 0, true, whole},
        {"overwrite, refused", std::string("old"), 0, false, std::string("old")},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(target.c_str());
        if (c.before) WriteWholeFile(target, *c.before);
        RecordingDownloader r;
        r.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = c.offset;
        r.completedFileAccepted = c.accepted;
        EXPECT_EQ(r.Download(), c.accepted);
        // A refusal by the hook makes Download return false without a report; the hook itself
        // knows the reason.
        EXPECT_TRUE(r.errors.empty());
        ASSERT_EQ(r.checkedPaths.size(), 1u);
        // An existing target without an offset is the overwrite case, so the path checked is a
        // different file in the same folder. A new target and a resume are written under their own
        // name.
        if (c.before && c.offset == 0) {
            EXPECT_NE(r.checkedPaths[0], target);
            EXPECT_EQ(std::filesystem::path(r.checkedPaths[0]).parent_path(), dir.Path());
        } else {
            EXPECT_EQ(r.checkedPaths[0], target);
        }
        // The content was read while the hook ran, so a write still held in a buffer at that
        // moment would make it too short.
        EXPECT_TRUE(r.checkedContents[0] == whole);
        ASSERT_EQ(PathExists(target), c.after.has_value());
        if (c.after) {
            EXPECT_TRUE(ReadWholeFile(target) == *c.after);
        }
        EXPECT_EQ(Entries(dir.Path()).size(), c.after ? 1u : 0u);
    }
}

// Moving the new file onto the link's own name would replace the link and leave the old file as it
// was. The link has to be followed first.
TEST_F(Download, OverwriteThroughASymbolicLinkReplacesTheFileItPointsTo) {
    const std::string real = dir.File("real.bin");
    WriteWholeFile(real, "keep me");
    ASSERT_EQ(::symlink(real.c_str(), target.c_str()), 0);
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    ASSERT_TRUE(d.Download()) << (d.errors.empty() ? "" : d.errors.front());
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_TRUE(ReadWholeFile(real) == PatternBytes(0, kFileSize));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"real.bin", "target.bin"}));
}

TEST_F(Download, TargetLockedByAnotherDownloadSaysSoAndStaysAsItWas) {
    // Offset 0 would write a second file and offset 3 would write in place; the lock must stop
    // both.
    for (const ULONGLONG offset : {ULONGLONG{0}, ULONGLONG{3}}) {
        SCOPED_TRACE(offset);
        WriteWholeFile(target, "keep me");
        // Plays the other download: it holds the target open for writing and denies writing to
        // others until the end of this pass.
        CFile other;
        ASSERT_TRUE(other.Open(
            target.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite));
        const std::size_t connectionsBefore = fault->ConnectionCount();
        RecordingDownloader r;
        r.m_url = fault->Url("/whole").c_str();
        r.m_targetPath = target.c_str();
        r.m_resumeOffset = offset;
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{"An error occured while opening the file to be downloaded, "
                                                      "Error:The file is locked: another download is writing to it"}));
        // The lock is found before the engine connects, so a refused download costs the server
        // nothing.
        EXPECT_EQ(fault->ConnectionCount(), connectionsBefore);
        EXPECT_EQ(ReadWholeFile(target), "keep me");
        EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"target.bin"}));
    }
}

// Opening some of these paths would block, and others have no end, so what the path names must be
// settled first. Nothing may be created, changed or removed, and the server must not see a
// connection.
TEST_F(Download, TargetThatIsNoFileOrAResumePastItsEndIsRefusedBeforeAnyNetworkWork) {
    struct RefusalCase {
        const char* name;
        // Gives back the path to use, because the device case names an existing device and not the
        // test's own target.
        std::function<std::string(const std::string&)> make;  // creates the target, gives its path
        ULONGLONG offset;
        std::string error;
    };
    const std::string beyondTheEnd = "The resume offset lies beyond the end of the file to be downloaded";
    const auto openError = [](DWORD code) { return WinHttpErrorText(engine::IDS_FILE_OPEN_ERROR, code).str(); };
    const auto seekError = [](DWORD code) { return WinHttpErrorText(engine::IDS_FILE_SEEK_ERROR, code).str(); };
    const RefusalCase cases[] = {
        {"offset past the end",
            [](const std::string& path) {
                WriteWholeFile(path, PatternBytes(0, 600));
                return path;
            },
            700, beyondTheEnd},
        // Beyond the largest file the target's file system holds, and beyond any file size.
        {"new target, offset it cannot reach", [](const std::string& path) { return path; }, ULONGLONG{1} << 62,
            seekError(EINVAL)},
        {"new target, largest offset", [](const std::string& path) { return path; }, ~ULONGLONG{0}, seekError(EINVAL)},
        {"offset one past the end",
            [](const std::string& path) {
                WriteWholeFile(path, PatternBytes(0, 600));
                return path;
            },
            601, beyondTheEnd},
        {"folder",
            [](const std::string& path) {
                ::mkdir(path.c_str(), 0700);
                return path;
            },
            0, openError(ERROR_DIRECTORY)},
        {"FIFO",
            [](const std::string& path) {
                ::mkfifo(path.c_str(), 0600);
                return path;
            },
            0, openError(ERROR_PATH_IS_PIPE)},
        {"socket",
            [](const std::string& path) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // The structure is zeroed and at most one byte less than the array is copied, so
                // the path stays terminated. Binding creates the socket's entry in the folder,
                // which remains after the descriptor is closed.
                std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                ::close(fd);
                return path;
            },
            0, openError(ERROR_PATH_IS_SOCKET)},
        {"device", [](const std::string&) { return std::string("/dev/zero"); }, 0, openError(ERROR_PATH_IS_DEVICE)},
    };
    // The table takes its expected texts from the same function the engine's reports are compared
    // with, so one text is also written out in full.
    EXPECT_EQ(openError(ERROR_PATH_IS_PIPE),
        "An error occured while opening the file to be downloaded, "
        "Error:The path names a pipe (FIFO), not a file");
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case made, which may be a folder, a FIFO or a socket as well as
        // a plain file.
        std::filesystem::remove_all(target);
        const std::string path = c.make(target);
        // 0 when the case creates nothing, which the last check of the loop takes to mean that
        // there must still be no target.
        const mode_t typeBefore = ModeOf(path) & S_IFMT;
        // Only a plain file is read: reading the FIFO would wait for a writer, and /dev/zero never
        // ends.
        const std::string contentBefore = S_ISREG(typeBefore) ? ReadWholeFile(path) : std::string();
        const std::size_t connectionsBefore = fault->ConnectionCount();
        RecordingDownloader r;
        r.m_url = fault->Url("/whole").c_str();
        r.m_targetPath = path.c_str();
        r.m_resumeOffset = c.offset;
        // Runs on a second thread, because opening a FIFO for writing blocks until someone reads
        // from it, and a test thread stuck there could not report the failure.
        std::future<bool> result = std::async(std::launch::async, [&r] { return r.Download(); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A writer blocked in opening a FIFO: a reader lets it go, so the test ends.
            const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            // The task refers to r, so it has to finish before this pass ends and r is destroyed.
            result.wait();
            if (reader >= 0) ::close(reader);
            ADD_FAILURE() << "the download blocked";
            continue;
        }
        EXPECT_FALSE(result.get());
        EXPECT_EQ(r.errors, (std::vector<std::string>{c.error}));
        EXPECT_EQ(fault->ConnectionCount(), connectionsBefore);
        EXPECT_EQ(ModeOf(path) & S_IFMT, typeBefore);
        if (S_ISREG(typeBefore)) {
            EXPECT_TRUE(ReadWholeFile(path) == contentBefore);
        }
        // Leaves out the device, whose path lies outside the test's folder.
        if (path == target) {
            EXPECT_EQ(PathExists(target), typeBefore != 0);
        }
    }
}

// The first two failures happen while the answer is being read and are reported as response
// errors. The third happens in the TLS handshake, before a request can be sent, and is therefore a
// connection error.
TEST_F(Download, ReportsOfBrokenAnswersNameTheRealCause) {
    struct CauseCase {
        const char* name;
        std::string url;
        std::string error;
    };
    const CauseCase cases[] = {
        {"junk status line", fault->Url("/junk-status"),
            WinHttpErrorText(engine::IDS_RESPONSE_ERROR, ERROR_WINHTTP_INVALID_SERVER_RESPONSE).str()},
        {"header beyond the limit", fault->Url("/huge-header"),
            WinHttpErrorText(engine::IDS_RESPONSE_ERROR, ERROR_WINHTTP_INVALID_SERVER_RESPONSE).str()},
        {"TLS to a plain port", "https://127.0.0.1:" + std::to_string(nginx->HttpPort()) + "/files/a.bin",
            WinHttpErrorText(engine::IDS_CONNECT_ERROR, ERROR_WINHTTP_SECURE_CHANNEL_ERROR).str()},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDownloader r;
        r.m_url = c.url.c_str();
        r.m_targetPath = target.c_str();
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{c.error}));
        // The target is new in these cases, so a file created before the failure must be removed
        // again.
        EXPECT_FALSE(PathExists(target));
    }
}

TEST_F(Download, UrlWithoutSchemeGetsHttpAndKeepsIt) {
    // A host name and a port read like a scheme and a colon; the digits make them a port.
    const std::string port = std::to_string(nginx->HttpPort());
    for (const std::string& bare :
        {"127.0.0.1:" + port + "/files/small.bin", "localhost:" + port + "/files/small.bin"}) {
        SCOPED_TRACE(bare);
        ::unlink(target.c_str());
        RecordingDownloader r;
        r.m_url = bare.c_str();
        r.m_targetPath = target.c_str();
        EXPECT_TRUE(r.Download());
        // The completed URL is written back into the object, so the caller sees which address was
        // really used.
        EXPECT_EQ(r.m_url, CString(("http://" + bare).c_str()));
    }
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 2000));
}

TEST_F(Download, UrlThatNamesASchemeIsReadAsWrittenAndRefusedBeforeAnyNetworkWork) {
    struct UrlCase {
        std::string url;
        DWORD error;
    };
    const UrlCase cases[] = {
        {"ftp://files.example.org/pub/x.iso", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"file:///etc/passwd", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        // A scheme and a colon that no port follows name that scheme, not a user name.
        {"mailto:x@127.0.0.1:" + std::to_string(nginx->HttpPort()), ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"data:", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"data:text/plain,hi", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"javascript:alert(1)", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"http://127.0.0.1:70000/x", ERROR_WINHTTP_INVALID_URL},
        {"https://127.0.0.1:99999/", ERROR_WINHTTP_INVALID_URL},
        {"http:/127.0.0.1/x", ERROR_WINHTTP_INVALID_URL},
        {"HTTP:127.0.0.1/x", ERROR_WINHTTP_INVALID_URL},
        {"http://:80/x", ERROR_WINHTTP_INVALID_URL},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        WriteWholeFile(target, "keep me");
        RecordingDownloader r;
        r.m_url = c.url.c_str();
        r.m_targetPath = target.c_str();
        EXPECT_FALSE(r.Download());
        // The report is the only recorded call: not even a session is created for a URL that
        // cannot be used.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"OnWinHttpError:" + std::to_string(engine::IDS_DOWNLOAD_ERROR)}));
        EXPECT_EQ(r.errors, (std::vector<std::string>{WinHttpErrorText(engine::IDS_DOWNLOAD_ERROR, c.error).str()}));
        EXPECT_EQ(r.m_url, CString(c.url.c_str()));
        EXPECT_EQ(ReadWholeFile(target), "keep me");
    }
}

TEST_F(Download, KeepPartialFileKeepsANewTargetThatReceivedBytes) {
    struct KeepCase {
        const char* name;
        bool keep;
        bool abort;
        // Whether the target still exists afterwards. An abort keeps it as a cut connection does,
        // as long as keeping was asked for and bytes had arrived.
        bool kept;
    };
    const KeepCase cases[] = {
        {"cut body, kept", true, false, true},
        {"cut body, default", false, false, false},
        {"aborted, kept", true, true, true},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(target.c_str());
        RecordingDownloader r;
        r.m_url = c.abort ? nginx->HttpUrl("/files/a.bin").c_str() : fault->Url("/cut").c_str();
        r.m_targetPath = target.c_str();
        r.m_keepPartialFile = c.keep;
        if (c.abort) r.onFirstProgress = [&r] { r.Abort(); };
        EXPECT_FALSE(r.Download());
        ASSERT_EQ(PathExists(target), c.kept);
        if (c.kept) {
            // How much was written depends on how the reads fell, so the check asks only for a
            // non-empty beginning of the server's file.
            const std::string kept = ReadWholeFile(target);
            EXPECT_FALSE(kept.empty());
            EXPECT_TRUE(kept == PatternBytes(0, kept.size()));
        }
    }
}

// A 404 brings no file content. An empty target left behind would look like the start of a
// download, so keeping does not apply.
TEST_F(Download, KeepPartialFileStillRemovesATargetThatReceivedNothing) {
    d.m_url = nginx->HttpUrl("/files/missing.bin").c_str();
    d.m_keepPartialFile = true;
    EXPECT_FALSE(d.Download());
    EXPECT_FALSE(PathExists(target));
}

TEST_F(Download, NotFoundReportsTheStatusAndLeavesTargetsAsTheyWere) {
    // The same failure must remove a target this download created and leave one that was there
    // before.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        ::unlink(target.c_str());
        if (existing) WriteWholeFile(target, "keep me");
        RecordingDownloader r;
        r.m_url = nginx->HttpUrl("/files/missing.bin").c_str();
        r.m_targetPath = target.c_str();
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors,
            (std::vector<std::string>{"Failed to receive a valid HTTP response from the server, Response Code:404"}));
        EXPECT_EQ(PathExists(target), existing);
        if (existing) {
            EXPECT_EQ(ReadWholeFile(target), "keep me");
        }
    }
}

TEST_F(Download, RefusedConnectionReportsTheSendAndKeepsAnExistingTarget) {
    WriteWholeFile(target, "keep me");
    // A port found free just before has no listener, so the connection is refused at once and no
    // timeout is involved.
    d.m_url = ("http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/x").c_str();
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.errors,
        (std::vector<std::string>{WinHttpErrorText(engine::IDS_CONNECT_ERROR, ERROR_WINHTTP_CANNOT_CONNECT).str()}));
    EXPECT_EQ(ReadWholeFile(target), "keep me");
}

// The single progress call is the empty read that ends the body. A length of 0 is a known length
// and is reported, unlike a missing one.
TEST_F(Download, EmptyBodyCompletesWithOneProgressCall) {
    d.m_url = nginx->HttpUrl("/files/empty.bin").c_str();
    ASSERT_TRUE(d.Download());
    EXPECT_EQ(ReadWholeFile(target), "");
    EXPECT_EQ(d.progressTotals, (std::vector<ULONGLONG>{0}));
    EXPECT_EQ(d.contentLengths, (std::vector<ULONGLONG>{0}));
}

// An unknown length does not fail the download: the hook for the length is not called, and each
// progress call says the expected size is not known and gives 0 for it.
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
        // The content is still complete, 30000 or 5000 bytes, so the unreadable length affects the
        // display and not the transfer.
        EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, std::string(path) == "/no-length" ? 30000 : 5000));
    }
}

// Unlike a length that merely counts as unknown, one that is not a number makes the whole answer
// invalid, and the new target is removed.
TEST_F(Download, LengthOfLettersIsAnInvalidResponse) {
    d.m_url = fault->Url("/letters-length").c_str();
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(
        d.errors, (std::vector<std::string>{
                      WinHttpErrorText(engine::IDS_RESPONSE_ERROR, ERROR_WINHTTP_INVALID_SERVER_RESPONSE).str()}));
    EXPECT_FALSE(PathExists(target));
}

// Small reads are written behind; a full disk still fails the download with the report of a
// failed write, whether the write that meets it comes during the transfer or at the close.
TEST_F(Download, FullDiskFailsWithTheWriteErrorAndRemovesTheNewTarget) {
    const std::string mountPoint = dir.File("disk");
    ASSERT_TRUE(::mkdir(mountPoint.c_str(), 0700) == 0 || errno == EEXIST);
    // A small file system in memory, so the disk is really full and no write error has to be
    // simulated.
    const SmallDisk disk(mountPoint, "size=" + std::to_string(kSmallDisk));
    // Without the right to mount, the test is skipped rather than failed, since it then says
    // nothing about the engine.
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const char* name : {"disk-full-at-write.bin", "disk-full-at-close.bin"}) {
        SCOPED_TRACE(name);
        RecordingDownloader r;
        const std::string onDisk = mountPoint + "/target.bin";
        r.m_url = nginx->HttpUrl(std::string("/files/") + name).c_str();
        r.m_targetPath = onDisk.c_str();
        // Reads of 1024 bytes are small enough to be collected before they are written, so the
        // error can surface later than the read whose bytes caused it.
        r.m_readBufferSize = 1024;
        EXPECT_FALSE(r.Download());
        // Both files must give the same report. A failure that first shows at the close must not
        // pass as a finished download.
        EXPECT_EQ(r.errors, (std::vector<std::string>{WinHttpErrorText(engine::IDS_TRANSFER_ERROR, ENOSPC).str()}));
        EXPECT_FALSE(PathExists(onDisk));
    }
}

// 4000 of 10000 bytes arrive. The announced length is what exposes the cut, since the closing
// alone could also be a normal end.
TEST_F(Download, BodyCutShortFailsAndRemovesTheNewTarget) {
    d.m_url = fault->Url("/cut").c_str();
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.errors,
        (std::vector<std::string>{WinHttpErrorText(engine::IDS_TRANSFER_ERROR, ERROR_WINHTTP_CONNECTION_ERROR).str()}));
    EXPECT_FALSE(PathExists(target));
}

// The two hooks sit at different points of the read loop, on the downloading thread itself, and an
// abort in either must be noticed without a report.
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

TEST_F(Download, AbortFromAnotherThreadEndsABlockedReadWithoutReport) {
    d.m_url = fault->Url("/stall").c_str();
    // Starts as true, so the false checked below can only have come from Download.
    std::atomic<bool> result{true};
    std::thread worker([&] { result = d.Download(); });
    // Waits at most 1000 times 10 ms, about 10 seconds, for two progress calls, so a download that
    // never gets going does not hold the test here.
    for (int i = 0; i < 1000 && d.progressCalls < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the worker block in its next read
    d.Abort();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(d.errors.empty()) << d.errors[0];
    EXPECT_FALSE(PathExists(target));
}

TEST_F(Download, SpeedLimitHoldsTheAverageDown) {
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    // 100000 bytes at 200 per millisecond take 500 ms. The check below asks for 480, which leaves
    // 20 ms for rounding in the clock and the pauses.
    d.m_speedLimit = 200.0;  // bytes per millisecond
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.Download());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The average since the start is at most the limit, so this much time must pass.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kFileSize / 200 - 20));
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
}

TEST_F(Download, ALimitedDownloadsFileGrowsDuringItsPauses) {
    // 200-byte reads at 4 bytes per millisecond: a pause of about 50 ms after each read. The
    // file's write-behind buffer holds far more than the whole file.
    d.m_url = nginx->HttpUrl("/files/small.bin").c_str();
    d.m_readBufferSize = 200;
    d.m_speedLimit = 4.0;
    std::size_t midway = 0;
    std::size_t onDisk = 0;  // of those, the calls that found every byte so far in the file
    d.onProgress = [&](ULONGLONG total) {
        // Skips the totals at both ends: at 0 nothing is written yet, and 2000 marks the end of
        // the transfer, where no pause needs to be shown.
        if (total == 0 || total == 2000) return;
        ++midway;
        struct stat info {};
        // The size on disk equals the total only when the buffered bytes have been written out.
        // With reads of 200, the third call should find 600 bytes in the file.
        if (::stat(target.c_str(), &info) == 0 && static_cast<ULONGLONG>(info.st_size) == total) ++onDisk;
    };
    ASSERT_TRUE(d.Download());
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, 2000));
    // Reads of at most 200 bytes give nine or more totals between 0 and 2000; asking for five
    // makes sure the comparison below rests on enough of them.
    EXPECT_GE(midway, 5u);
    // A pause can be skipped when the one before it overran; most are not.
    EXPECT_GE(onDisk * 2, midway) << onDisk << " of " << midway;
}

TEST_F(Download, AbortEndsASpeedLimitPauseAtOnce) {
    d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    d.m_speedLimit = 0.001;  // the first 1024 bytes alone would pause for 17 minutes
    std::thread aborter;
    d.onReceived = [&] {
        // Data can arrive more than once, but only the first piece starts the thread; assigning
        // over a thread that is still joinable would end the program.
        if (!aborter.joinable())
            aborter = std::thread([&] {
                // Gives the download time to enter its pause, so the abort has to wake it and is
                // not merely noticed beforehand.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                d.Abort();
            });
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.Download());
    aborter.join();
    // 30 seconds is generous for a slow machine and still far below the 17 minutes of an
    // uninterrupted pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(PathExists(target));
}

TEST_F(Download, RefusedBeforeAnyNetworkWork) {
    // Counts connections, in spite of its name. It is compared once after the loop, so a
    // connection made by any of the cases would show.
    const std::size_t requestsBefore = fault->ConnectionCount();
    struct Case {
        const char* name;
        std::function<void(RecordingDownloader&)> set;
        std::string error;
    };
    const Case cases[] = {
        {"read buffer of 0", [](RecordingDownloader& r) { r.m_readBufferSize = 0; },
            WinHttpErrorText(engine::IDS_DOWNLOAD_ERROR, ERROR_INVALID_PARAMETER).str()},
        {"target in a missing folder",
            [this](RecordingDownloader& r) { r.m_targetPath = dir.File("missing/x.bin").c_str(); },
            WinHttpErrorText(engine::IDS_FILE_OPEN_ERROR, ENOENT).str()},
        {"empty target", [](RecordingDownloader& r) { r.m_targetPath.Empty(); },
            WinHttpErrorText(engine::IDS_FILE_OPEN_ERROR, ENOENT).str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDownloader r;
        r.m_url = fault->Url("/whole").c_str();
        r.m_targetPath = target.c_str();
        // Applied after the valid URL and target are in place, so each case spoils one setting and
        // the error can be traced to it.
        c.set(r);
        EXPECT_FALSE(r.Download());
        EXPECT_EQ(r.errors, (std::vector<std::string>{c.error}));
        EXPECT_FALSE(PathExists(target));
    }
    EXPECT_EQ(fault->ConnectionCount(), requestsBefore);
}

TEST_F(Download, UnknownConnectionTypeOpensNoSession) {
    d.m_url = fault->Url("/whole").c_str();
    // The cast makes a value that the engine must turn down, as a caller could by passing on an
    // unchecked number.
    d.m_connectionType = static_cast<ConnectionType>(5);
    EXPECT_FALSE(d.Download());
    ASSERT_EQ(d.errors.size(), 1u);
    // Only the beginning of the report is compared, so the test does not fix which error text
    // follows it.
    EXPECT_EQ(d.errors[0].rfind("An error occurred while attempting to download the file, Error:", 0), 0u);
    EXPECT_EQ(d.calls.back(), "OnWinHttpError:" + std::to_string(engine::IDS_DOWNLOAD_ERROR));
}

}  // namespace
