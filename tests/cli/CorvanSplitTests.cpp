// corvan --split: one file in ranges over several connections, against nginx with a cap on
// each request and the fault server: the bytes, the ranges asked for, what stays on disk
// after a cut, a change of the remote file or a kill, and how -c continues it.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/Digest.h"

#include <sys/mount.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarn2;

namespace {

using clitest::CorvanChild;
using clitest::Outcome;
using clitest::RunCorvan;
using clitest::Stdio;
using clitest::With;

constexpr std::uint64_t kKiB = 1024;
// Four ranges of about a MiB at nginx's cap of 1 MiB/s for each request: a second in all.
constexpr std::uint64_t kBigSize = 4 * 1024 * kKiB + 12345;
const std::vector<std::string> kSplit = {"--split", "4", "--min-split-size", "256K"};
// Two seconds at the cap, in which the record of what is on disk is written several times.
constexpr std::uint64_t kLongSize = 8 * 1024 * kKiB + 777;
// A first piece of 256 KiB and three ranges of 266259 bytes: too small to be halved again.
constexpr std::uint64_t kFaultSize = 1024 * kKiB + 12345;
constexpr std::uint64_t kPiece = 256 * kKiB;
const std::vector<std::string> kQuickRetry = {"--retry-delay", "0.01"};

// Inclusive byte numbers, as in "bytes=FIRST-LAST".
struct Span {
    std::uint64_t first;
    std::uint64_t last;
};

std::vector<Span> SpansIn(const std::string& text) {
    std::vector<Span> spans;
    const std::regex span("([0-9]+)-([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it) {
        spans.push_back({std::stoull((*it)[1]), std::stoull((*it)[2])});
    }
    return spans;
}

// The spans the target's record ("TOTAL:FIRST-LAST,...") says are on disk; none without one.
std::optional<std::vector<Span>> Recorded(const std::string& path) {
    const std::string value = Attribute(path, "user.corvan.ranges");
    if (value.empty()) return std::nullopt;
    return SpansIn(value.substr(value.find(':') + 1));
}

std::optional<std::uint64_t> RecordedBytes(const std::string& path) {
    const std::optional<std::vector<Span>> spans = Recorded(path);
    if (!spans) return std::nullopt;
    std::uint64_t bytes = 0;
    for (const Span& span : *spans) bytes += span.last - span.first + 1;
    return bytes;
}

std::size_t FilesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Waits, a bounded while, until done() holds.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A range of the fault server's requests: "bytes=A-B" or "bytes=A-"; none without one.
struct AskedRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};
std::optional<AskedRange> RangeOf(const peers::HttpRequest& request) {
    const std::string range = request.Header("range");
    if (range.rfind("bytes=", 0) != 0) return std::nullopt;
    const std::size_t dash = range.find('-');
    AskedRange asked{std::stoull(range.substr(6, dash - 6)), std::nullopt};
    if (dash + 1 < range.size()) asked.last = std::stoull(range.substr(dash + 1));
    return asked;
}

// One answer of a file server that the test scripts.
struct Served {
    std::string content;
    std::string etag = "\"v1\"";
    bool honoursRange = true;
    bool honoursIfRange = true;
    std::optional<std::uint64_t> cutAfter = std::nullopt;  // body bytes before the connection is reset
    std::uint64_t rangeShift = 0;                          // a Content-Range off by this much
};

void Serve(peers::Connection& c, const Served& file) {
    const std::uint64_t size = file.content.size();
    std::optional<AskedRange> asked = file.honoursRange ? RangeOf(c.Request()) : std::nullopt;
    const std::string ifRange = c.Request().Header("if-range");
    if (asked && file.honoursIfRange && !ifRange.empty() && ifRange != file.etag) asked.reset();
    if (asked && asked->first >= size) {
        c.Respond(416, {{"Content-Range", "bytes */" + std::to_string(size)}});
        return;
    }
    const std::uint64_t first = asked ? asked->first : 0;
    const std::uint64_t last = asked && asked->last ? std::min(*asked->last, size - 1) : size - 1;
    std::string head = asked ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                   std::to_string(first + file.rangeShift) + "-" +
                                   std::to_string(last + file.rangeShift) + "/" + std::to_string(size) + "\r\n"
                             : "HTTP/1.1 200 OK\r\n";
    head += "Content-Length: " + std::to_string(last - first + 1) + "\r\nETag: " + file.etag + "\r\n\r\n";
    const std::string body = file.content.substr(first, last - first + 1);
    if (file.cutAfter && *file.cutAfter < body.size()) {
        c.Send(head + body.substr(0, *file.cutAfter));
        c.Reset();
        return;
    }
    c.Send(head + body);
}

class CorvanSplit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = std::make_unique<peers::Nginx>();
        if (!nginx->Ok()) return;
        nginx->PutFile("big.bin", kBigSize);
        nginx->PutFile("other.bin", peers::PatternBytes(5, kBigSize));
        nginx->PutFile("long.bin", kLongSize);
    }
    static void TearDownTestSuite() { nginx.reset(); }

    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }

    std::string Target() const { return dir.File("out.bin"); }

    // The requests nginx logged for a URI that ends in query, from the entry from on.
    static std::vector<peers::AccessEntry> Logged(const std::string& query, std::size_t from = 0) {
        std::vector<peers::AccessEntry> entries;
        const std::vector<peers::AccessEntry> all = nginx->Accesses();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].uri.ends_with(query)) entries.push_back(all[i]);
        }
        return entries;
    }

    static std::unique_ptr<peers::Nginx> nginx;
    peers::TempDir dir;
};

std::unique_ptr<peers::Nginx> CorvanSplit::nginx;

TEST_F(CorvanSplit, AFileArrivesByteForByteOverSeveralConnections) {
    const std::string url = nginx->HttpUrl("/capped/big.bin?whole");
    const Outcome outcome = RunCorvan(With(kSplit, {url, Target()}), dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kBigSize));
    EXPECT_NE(outcome.err.find("\nDownloaded '" + Target() + "': 4.01 MB in "), std::string::npos) << outcome.err;
    const std::vector<peers::AccessEntry> entries = Logged("?whole");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().range, "bytes=0-262143");
    std::set<std::uint64_t> connections;
    std::uint64_t bytes = 0;
    for (const peers::AccessEntry& entry : entries) {
        connections.insert(entry.connection);
        EXPECT_EQ(entry.status, 206) << entry.range;
        EXPECT_EQ(entry.protocol, "HTTP/1.1");
        bytes += entry.bodyBytes;
    }
    // The pool lends an idle connection to the next range, so there may be fewer than four.
    EXPECT_GE(connections.size(), 2u);
    EXPECT_GE(entries.size(), 4u);
    EXPECT_GE(bytes, kBigSize);
    // Complete: the origin is recorded as for any download, the record of ranges is gone.
    EXPECT_EQ(Attribute(Target(), "user.xdg.origin.url"), url);
    EXPECT_EQ(Attribute(Target(), "user.corvan.length"), std::to_string(kBigSize));
    EXPECT_FALSE(RecordedBytes(Target()).has_value());

    // Continued once complete: the server's 416 to the first piece says so.
    const Outcome complete = RunCorvan(With(kSplit, {"-c", url, Target()}), dir.Path());
    EXPECT_EQ(complete.exitCode, 0) << complete.err;
    EXPECT_NE(complete.err.find("'" + Target() + "' is already complete (" + std::to_string(kBigSize) + " bytes)"),
        std::string::npos)
        << complete.err;

    // A file too small to split comes in its first piece and the rest, one after another.
    nginx->PutFile("half.bin", 500 * kKiB);
    const Outcome small =
        RunCorvan(With(kSplit, {nginx->HttpUrl("/files/half.bin?small"), dir.File("half.bin")}), dir.Path());
    EXPECT_EQ(small.exitCode, 0) << small.err;
    EXPECT_TRUE(ReadFileIfThere(dir.File("half.bin")) == peers::PatternBytes(0, 500 * kKiB));
    const std::vector<peers::AccessEntry> pieces = Logged("?small");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].range, "bytes=0-262143");
    EXPECT_EQ(pieces[1].range, "bytes=262144-511999");

    // nginx answers the first piece of an empty file with the whole of it.
    nginx->PutFile("empty.bin", std::string());
    const Outcome empty =
        RunCorvan(With(kSplit, {nginx->HttpUrl("/files/empty.bin?empty"), dir.File("empty.bin")}), dir.Path());
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_TRUE(ReadFileIfThere(dir.File("empty.bin")) == std::string());
    EXPECT_NE(empty.err.find("Downloaded '" + dir.File("empty.bin") + "': 0 Bytes in "), std::string::npos)
        << empty.err;
    EXPECT_EQ(Logged("?empty").size(), 1u);
}

TEST_F(CorvanSplit, ARangeCutTwiceIsResumedFromItsOwnBytes) {
    const std::string content = peers::PatternBytes(0, kFaultSize);
    std::atomic<int> cuts{0};
    // After what its routes use, so that it stops serving first.
    peers::FaultServer fault;
    ASSERT_TRUE(fault.Ok()) << fault.Error();
    // The last range's connection is cut twice, after 100000 bytes each time.
    fault.Route("/file.bin", [&](peers::Connection& c) {
        const std::optional<AskedRange> asked = RangeOf(c.Request());
        const bool last = asked && asked->first > kPiece && asked->last == kFaultSize - 1;
        Served served{content};
        if (last && cuts++ < 2) served.cutAfter = 100000;
        Serve(c, served);
    });
    const Outcome outcome = RunCorvan(With(With(kSplit, kQuickRetry), {fault.Url("/file.bin"), Target()}), dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == content) << "wrong content";
    std::vector<std::uint64_t> lastStarts;
    for (const peers::HttpRequest& request : fault.Requests()) {
        const std::optional<AskedRange> asked = RangeOf(request);
        ASSERT_TRUE(asked.has_value());
        if (asked->first == 0) continue;
        EXPECT_EQ(request.Header("if-range"), "\"v1\"");
        if (asked->last == kFaultSize - 1) lastStarts.push_back(asked->first);
    }
    ASSERT_EQ(lastStarts.size(), 3u);
    EXPECT_EQ(lastStarts[1], lastStarts[0] + 100000);
    EXPECT_EQ(lastStarts[2], lastStarts[0] + 200000);
    const std::string end = "-" + std::to_string(kFaultSize - 1);
    EXPECT_NE(outcome.err.find("corvan: retrying bytes " + std::to_string(lastStarts[1]) + end +
                               " in 0.01 s (attempt 2 of 3): An error occurred while downloading the file"),
        std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(
                  "corvan: retrying bytes " + std::to_string(lastStarts[2]) + end + " in 0.01 s (attempt 3 of 3)"),
        std::string::npos)
        << outcome.err;

    // With one retry only the split fails, keeps what it finished, and -c fetches only the rest.
    cuts = 0;
    std::filesystem::remove(Target());
    const Outcome cut =
        RunCorvan(With(With(kSplit, kQuickRetry), {"--retry", "1", fault.Url("/file.bin"), Target()}), dir.Path());
    EXPECT_EQ(cut.exitCode, 1) << cut.err;
    const std::optional<std::uint64_t> recorded = RecordedBytes(Target());
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(*recorded, kFaultSize - (kFaultSize - lastStarts[0]) + 200000);
    EXPECT_NE(cut.err.find(
                  "corvan: kept " + std::to_string(*recorded) + " bytes in '" + Target() + "'; -c finishes the file\n"),
        std::string::npos)
        << cut.err;
    const std::size_t before = fault.Requests().size();
    const Outcome continued = RunCorvan(With(kSplit, {"-c", fault.Url("/file.bin"), Target()}), dir.Path());
    EXPECT_EQ(continued.exitCode, 0) << continued.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == content) << "wrong content";
    const std::vector<peers::HttpRequest> requests = fault.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().Header("range"), "bytes=" + std::to_string(lastStarts[2]) + end);
    EXPECT_EQ(requests.back().Header("if-range"), "\"v1\"");
    EXPECT_FALSE(RecordedBytes(Target()).has_value());
}

TEST_F(CorvanSplit, AConnectionOutOfWorkTakesOverHalfOfASlowRange) {
    // A first piece and three ranges of 1.33 MiB, the last of which stalls after 100000 bytes.
    constexpr std::uint64_t kSize = 4 * 1024 * kKiB;
    const std::string content = peers::PatternBytes(0, kSize);
    std::atomic<bool> stalled{false};
    peers::FaultServer fault;
    ASSERT_TRUE(fault.Ok()) << fault.Error();
    fault.Route("/file.bin", [&](peers::Connection& c) {
        const std::optional<AskedRange> asked = RangeOf(c.Request());
        if (!asked || asked->first <= kPiece || asked->last != kSize - 1 || stalled.exchange(true)) {
            Serve(c, {content});
            return;
        }
        const std::uint64_t length = kSize - asked->first;
        c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(asked->first) + "-" +
               std::to_string(kSize - 1) + "/" + std::to_string(kSize) + "\r\nContent-Length: " +
               std::to_string(length) + "\r\nETag: \"v1\"\r\n\r\n" + content.substr(asked->first, 100000));
        if (c.StallFor(std::chrono::seconds(2))) c.Send(content.substr(asked->first + 100000));
    });
    const Outcome outcome = RunCorvan(With(kSplit, {fault.Url("/file.bin"), Target()}), dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == content) << "wrong content";
    // The slow range was halved while it stalled, and each upper half went to another request.
    std::vector<AskedRange> toTheEnd;
    for (const peers::HttpRequest& request : fault.Requests()) {
        const std::optional<AskedRange> asked = RangeOf(request);
        if (asked && asked->last == kSize - 1) toTheEnd.push_back(*asked);
    }
    ASSERT_GE(toTheEnd.size(), 2u);
    // Halved in what it had left: before its first bytes came, or after the 100000.
    const std::uint64_t slowStart = toTheEnd.front().first;
    EXPECT_GE(toTheEnd[1].first, slowStart + (kSize - slowStart) / 2);
    EXPECT_LE(toTheEnd[1].first, slowStart + 100000 + (kSize - slowStart - 100000) / 2);
    EXPECT_EQ(outcome.err.find("retrying"), std::string::npos) << outcome.err;
}

TEST_F(CorvanSplit, AChangeBetweenRangesStartsAgainOverOneConnectionAndNeverMixes) {
    const std::string first = peers::PatternBytes(0, kFaultSize);
    const std::string changed = peers::PatternBytes(9, kFaultSize);
    const std::string remoteChanged = "The remote file has changed: downloading it again from byte 0\n";
    const std::string cannotSplit = "The server cannot split the download: downloading it again from byte 0\n";
    struct Case {
        std::string name;
        Served later;  // every answer after the first
        std::string after;
        std::string err;
        std::optional<std::string> before = std::nullopt;  // an older file that is replaced
    };
    const Case cases[] = {
        {"another ETag in a 206", {changed, "\"v2\"", true, false}, changed, remoteChanged},
        {"a 200 for a changed file", {changed, "\"v2\""}, changed, remoteChanged},
        {"another length", {peers::PatternBytes(0, kFaultSize + 1)}, peers::PatternBytes(0, kFaultSize + 1),
            remoteChanged},
        {"a 206 of another range", {first, "\"v1\"", true, true, std::nullopt, 1}, first, cannotSplit},
        {"a 200 of the same file", {first, "\"v1\"", false}, first, cannotSplit},
        {"over an older file", {changed, "\"v2\"", true, false}, changed, remoteChanged, "old file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Target());
        if (c.before) WriteWholeFile(Target(), *c.before);
        std::atomic<int> answered{0};
        peers::FaultServer fault;
        ASSERT_TRUE(fault.Ok()) << fault.Error();
        fault.Route("/moving.bin",
            [&](peers::Connection& connection) { Serve(connection, answered++ == 0 ? Served{first} : c.later); });
        const Outcome outcome =
            RunCorvan(With(kSplit, {"--overwrite", fault.Url("/moving.bin"), Target()}), dir.Path());
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == c.after) << "a mixed file";
        EXPECT_EQ(FilesIn(dir.Path()), 1u) << "a temporary file stayed";
        EXPECT_FALSE(RecordedBytes(Target()).has_value());
        // The download from byte 0 asks for no range. A range's request that was on its way
        // when the ranges stopped may be read by the server after it.
        const auto requests = fault.Requests();
        EXPECT_TRUE(std::any_of(
            requests.begin() + 1, requests.end(), [](const auto& request) { return request.Header("range").empty(); }));
    }
}

TEST_F(CorvanSplit, AServerThatIgnoresRangeGetsOneRequest) {
    const std::string content = peers::PatternBytes(0, kFaultSize);
    // After what its routes use, so that it stops serving first.
    peers::FaultServer fault;
    ASSERT_TRUE(fault.Ok()) << fault.Error();
    fault.Route("/plain.bin", [&](peers::Connection& c) { Serve(c, {content, "\"v1\"", false}); });
    const Outcome outcome = RunCorvan(With(kSplit, {fault.Url("/plain.bin"), Target()}), dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == content);
    ASSERT_EQ(fault.Requests().size(), 1u);
    EXPECT_EQ(fault.Requests()[0].Header("range"), "bytes=0-262143");

    // Continued: the whole file comes again, and what is on disk is skipped.
    std::filesystem::resize_file(Target(), 300000);
    const Outcome continued = RunCorvan(With(kSplit, {"-c", fault.Url("/plain.bin"), Target()}), dir.Path());
    EXPECT_EQ(continued.exitCode, 0) << continued.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == content);
    ASSERT_EQ(fault.Requests().size(), 2u);
    EXPECT_EQ(fault.Requests()[1].Header("range"), "bytes=300000-562143");

    // An empty file has no first piece (416): one plain request brings it.
    fault.Route("/empty.bin", [](peers::Connection& c) { Serve(c, {std::string()}); });
    const Outcome empty = RunCorvan(With(kSplit, {fault.Url("/empty.bin"), dir.File("empty.bin")}), dir.Path());
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_TRUE(ReadFileIfThere(dir.File("empty.bin")) == std::string());
    const std::vector<peers::HttpRequest> requests = fault.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].Header("range"), "bytes=0-262143");
    EXPECT_EQ(requests[3].Header("range"), "");
}

TEST_F(CorvanSplit, AKillAtAnyMomentIsContinuedByteForByte) {
    const std::string url = nginx->HttpUrl("/capped/long.bin?kill");
    struct Moment {
        std::string name;
        std::function<bool(const std::string&)> reached;  // given the target
        std::vector<std::string> continuation;
    };
    const auto doneAtLeast = [](std::uint64_t bytes) {
        return [bytes](const std::string& target) { return RecordedBytes(target).value_or(0) >= bytes; };
    };
    const Moment moments[] = {
        {"as the target appears", [](const std::string& target) { return PathExists(target); }, kSplit},
        {"as the ranges are recorded", [](const std::string& target) { return RecordedBytes(target).has_value(); },
            kSplit},
        {"a quarter in", doneAtLeast(kLongSize / 4), kSplit},
        {"a quarter in, continued over one connection", doneAtLeast(kLongSize / 4), {}},
        {"half way", doneAtLeast(kLongSize / 2), kSplit},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        std::filesystem::remove(Target());
        CorvanChild child(Stdio::Pipes, With(kSplit, {url, Target()}), dir.Path());
        ASSERT_TRUE(child.Started());
        EXPECT_TRUE(Eventually([&] { return moment.reached(Target()); }));
        child.Signal(SIGKILL);
        EXPECT_EQ(child.Finish().exitCode, 128 + SIGKILL);
        // What is on disk: the recorded spans, else a prefix as long as the file.
        std::vector<Span> kept = Recorded(Target()).value_or(std::vector<Span>{});
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(Target(), error);
        if (!Recorded(Target()) && !error && size != 0) kept.push_back({0, size - 1});
        const std::size_t before = nginx->Accesses().size();
        const Outcome continued = RunCorvan(With(moment.continuation, {"-c", url, Target()}), dir.Path());
        EXPECT_EQ(continued.exitCode, 0) << continued.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kLongSize)) << "wrong content";
        EXPECT_FALSE(RecordedBytes(Target()).has_value());
        // Nothing that was on disk was asked for again.
        for (const peers::AccessEntry& entry : Logged("?kill", before)) {
            const std::vector<Span> asked = SpansIn(entry.range);
            ASSERT_EQ(asked.size(), 1u) << entry.range;
            for (const Span& span : kept) {
                EXPECT_TRUE(asked[0].last < span.first || asked[0].first > span.last)
                    << entry.range << " asks for bytes " << span.first << "-" << span.last;
            }
        }
    }
}

TEST_F(CorvanSplit, WithoutExtendedAttributesTheFileStaysACompletePrefix) {
    const std::string ram = dir.File("ram");
    std::filesystem::create_directory(ram);
    if (mount("ramfs", ram.c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount a ramfs";
    const std::string target = ram + "/out.bin";
    const std::string content = peers::PatternBytes(0, kFaultSize);
    std::atomic<int> answered{0};
    // After what its routes use, so that it stops serving first.
    peers::FaultServer fault;
    ASSERT_TRUE(fault.Ok()) << fault.Error();
    // The request after the first piece is cut.
    fault.Route("/file.bin", [&](peers::Connection& c) {
        Served served{content};
        if (answered++ == 1) served.cutAfter = 100000;
        Serve(c, served);
    });
    const Outcome cut = RunCorvan(With(kSplit, {"--retry", "0", fault.Url("/file.bin"), target}), dir.Path());
    const std::optional<std::string> kept = ReadFileIfThere(target);
    const Outcome continued = RunCorvan(With(kSplit, {"-c", fault.Url("/file.bin"), target}), dir.Path());
    const std::optional<std::string> after = ReadFileIfThere(target);
    umount2(ram.c_str(), MNT_DETACH);
    EXPECT_EQ(cut.exitCode, 1) << cut.err;
    // Nothing can say which ranges are there, so they came one after another.
    EXPECT_TRUE(kept == content.substr(0, kPiece + 100000));
    EXPECT_NE(cut.err.find("corvan: kept " + std::to_string(kPiece + 100000) + " bytes in '"), std::string::npos)
        << cut.err;
    EXPECT_EQ(continued.exitCode, 0) << continued.err;
    EXPECT_TRUE(after == content) << "wrong content";
    const std::vector<peers::HttpRequest> requests = fault.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].Header("range"), "bytes=262144-" + std::to_string(kFaultSize - 1));
    EXPECT_EQ(requests[2].Header("range"), "bytes=362144-624287");
}

TEST_F(CorvanSplit, TheFinishedFileIsCheckedAndReplacesAnOlderOneOnlyWhole) {
    const std::string url = nginx->HttpUrl("/capped/big.bin");
    const std::string whole = peers::PatternBytes(0, kBigSize);
    const std::string md5 = platform::FileDigest(nginx->Docroot() + "/big.bin", "md5").value_or("");
    ASSERT_EQ(md5.size(), 32u);
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::optional<std::string> before;
        int exitCode;
        std::optional<std::string> after;
        std::string err = {};
    };
    const std::string wrong(32, 'f');
    const Case cases[] = {
        {"checked", {"--checksum", "md5=" + md5}, {}, 0, whole},
        {"a mismatch removes a new target", {"--checksum", "md5=" + wrong}, {}, 1, std::nullopt,
            "corvan: checksum mismatch: expected md5 " + wrong + ", got " + md5 + "\n"},
        {"a mismatch leaves the older file", {"--overwrite", "--checksum", "md5=" + wrong}, "old file", 1, "old file",
            "checksum mismatch"},
        {"an older file is replaced", {"--overwrite"}, "old file", 0, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Target());
        if (c.before) WriteWholeFile(Target(), *c.before);
        CorvanChild child(Stdio::Pipes, With(With(kSplit, c.options), {url, Target()}), dir.Path());
        if (c.before) {
            // While the ranges come, they go into a temporary file and the older file stays whole.
            const auto receiving = [&] {
                for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                    if (entry.path().filename().string().starts_with("out.bin.incomplete-") && entry.file_size() > 0) {
                        return true;
                    }
                }
                return false;
            };
            EXPECT_TRUE(Eventually(receiving));
            EXPECT_TRUE(ReadFileIfThere(Target()) == c.before);
        }
        const Outcome outcome = child.Finish();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(ReadFileIfThere(Target()).has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_TRUE(ReadFileIfThere(Target()) == c.after) << "wrong content";
        }
        EXPECT_EQ(FilesIn(dir.Path()), c.after ? 1u : 0u) << "a temporary file stayed";
    }
}

TEST_F(CorvanSplit, ParallelDownloadsSplitEachFile) {
    const std::vector<std::string> urls = {
        nginx->HttpUrl("/capped/big.bin?parallel"), nginx->HttpUrl("/capped/other.bin?parallel")};
    const Outcome outcome = RunCorvan(With({"-Z", "2", "--split", "3", "--min-split-size", "256K"}, urls), dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(ReadFileIfThere(dir.File("big.bin")) == peers::PatternBytes(0, kBigSize));
    EXPECT_TRUE(ReadFileIfThere(dir.File("other.bin")) == peers::PatternBytes(5, kBigSize));
    EXPECT_NE(outcome.err.find("\n2 of 2 downloads succeeded\n"), std::string::npos) << outcome.err;
    // Each file came in ranges over several connections of the run's pool, which the other
    // file's requests may have used before.
    for (const char* name : {"/capped/big.bin?parallel", "/capped/other.bin?parallel"}) {
        const std::vector<peers::AccessEntry> entries = Logged(name);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().range, "bytes=0-262143");
        std::set<std::uint64_t> connections;
        for (const peers::AccessEntry& entry : entries) connections.insert(entry.connection);
        EXPECT_GE(connections.size(), 2u) << name;
    }
}

TEST_F(CorvanSplit, TheProgressLineShowsTheWholeFileAndTheConnections) {
    CorvanChild child(
        Stdio::Terminal, With(kSplit, {nginx->HttpUrl("/capped/big.bin?terminal"), Target()}), dir.Path());
    const Outcome outcome = child.Finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_TRUE(std::regex_search(outcome.out, std::regex("of 4\\.01 MB copied[^\r\n]*, [1-4] connections?")))
        << outcome.out;
    EXPECT_EQ(Count(outcome.out, "Retrieving the file"), 1u) << outcome.out;
}

}  // namespace
