// corvan in scripts and on flaky links: retries, verified resumes, checksums, streams and
// lists of URLs, against real servers and the fault server on loopback.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/Apache.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Process.h"
#include "peers/Squid.h"
#include "peers/TempDir.h"

#include <sys/mount.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using clitest::CorvanChild;
using clitest::Outcome;
using clitest::RunCorvan;
using clitest::Stdio;
using clitest::With;

constexpr std::uint64_t kFileSize = 100000;
// The digests of PatternBytes(0, kFileSize).
constexpr const char* kSha256 = "a30914558e332674fe4ef4c551b1052703255c1e884edbfa8e0577ad482fe9b3";
constexpr const char* kSha512 =
    "2082891d9592a470532f9ae2f782b38f397bd3e12badd6abc65195e288edd5c5a4f96166f7f277bab799a84d8a5e4453b57d84290f2e3d6556"
    "f"
    "517ce0e5a2a95";
constexpr const char* kSha1 = "2688e673a463da676bfe81736db9ff48164f27a2";
constexpr const char* kMd5 = "281599b8c329ceadf229a7e6bdb5bc2c";
// Fast retries: the arithmetic of the back-off has its own test.
const std::vector<std::string> kQuickRetry = {"--retry-delay", "0.01"};

std::size_t FilesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// The offset N of "bytes=N-", 0 without one.
std::uint64_t RangeStart(const peers::HttpRequest& request) {
    const std::string range = request.Header("range");
    return range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
}

// A file server that honours ranges and cuts the connection of its first `cuts` answers
// after `slice` bytes of the body.
void ServeCutting(peers::Connection& c, std::atomic<int>& answered, int cuts, std::uint64_t slice) {
    const std::uint64_t from = RangeStart(c.Request());
    const int number = answered++;
    std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                                 : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                       "-" + std::to_string(kFileSize - 1) + "/" + std::to_string(kFileSize) + "\r\n";
    head += "Content-Length: " + std::to_string(kFileSize - from) + "\r\nETag: \"v1\"\r\n\r\n";
    if (number < cuts) {
        c.Send(head + peers::PatternBytes(from, slice));
        c.Reset();
        return;
    }
    c.Send(head + peers::PatternBytes(from, kFileSize - from));
}

class CorvanUnattended : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = std::make_unique<peers::Nginx>();
        apache = std::make_unique<peers::Apache>();
        if (nginx->Ok()) nginx->PutFile("a.bin", kFileSize);
        if (apache->Ok()) apache->PutFile("a.bin", kFileSize);
        if (apache->Ok()) apache->PutFile("basic/a.bin", kFileSize);
    }
    static void TearDownTestSuite() {
        nginx.reset();
        apache.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(apache->Ok()) << apache->Error();
        ASSERT_TRUE(fault.Ok()) << fault.Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }

    std::string Target() const { return dir.File("out.bin"); }

    static std::unique_ptr<peers::Nginx> nginx;
    static std::unique_ptr<peers::Apache> apache;
    peers::FaultServer fault;
    peers::TempDir dir;
};

std::unique_ptr<peers::Nginx> CorvanUnattended::nginx;
std::unique_ptr<peers::Apache> CorvanUnattended::apache;

TEST_F(CorvanUnattended, RetriesResumeAcrossAConnectionCutTwice) {
    std::atomic<int> answered{0};
    fault.Route("/flaky.bin", [&](peers::Connection& c) { ServeCutting(c, answered, 2, 30000); });
    const Outcome outcome = RunCorvan(With(kQuickRetry, {fault.Url("/flaky.bin"), Target()}), dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kFileSize));
    EXPECT_NE(outcome.err.find("corvan: retrying in 0.01 s (attempt 2 of 3): An error occurred while downloading "
                               "the file, Error:"),
        std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("corvan: retrying in 0.01 s (attempt 3 of 3): "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("\nDownloaded '" + Target() + "': 97.7 KB in "), std::string::npos) << outcome.err;

    // Each retry asked for the rest after what was on disk, and only if it is the same file.
    const std::vector<peers::HttpRequest> requests = fault.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].Header("range"), "");
    EXPECT_EQ(requests[1].Header("range"), "bytes=30000-");
    EXPECT_EQ(requests[1].Header("if-range"), "\"v1\"");
    EXPECT_EQ(requests[2].Header("range"), "bytes=60000-");
    EXPECT_EQ(Attribute(Target(), "user.xdg.origin.url"), fault.Url("/flaky.bin"));
    EXPECT_EQ(Attribute(Target(), "user.corvan.etag"), "\"v1\"");

    // Out of retries: what came stays for -c.
    answered = 0;
    std::filesystem::remove(Target());
    const Outcome givenUp =
        RunCorvan(With(kQuickRetry, {"--retry", "1", fault.Url("/flaky.bin"), Target()}), dir.Path());
    EXPECT_EQ(givenUp.exitCode, 1) << givenUp.err;
    EXPECT_NE(
        givenUp.err.find("corvan: kept 60000 bytes in '" + Target() + "'; -c finishes the file"), std::string::npos)
        << givenUp.err;
}

TEST_F(CorvanUnattended, OnlyTransientFailuresAreRetried) {
    fault.Route("/status", [](peers::Connection& c) {
        const std::string& target = c.Request().target;
        const int status = std::stoi(target.substr(target.find('?') + 1));
        peers::Headers headers;
        if (target.find("after") != std::string::npos) headers.push_back({"Retry-After", "1"});
        if (target.find("date") != std::string::npos) {
            headers.push_back({"Date", "Sun, 06 Nov 1994 08:49:37 GMT"});
            headers.push_back({"Retry-After", "Sun, 06 Nov 1994 08:49:38 GMT"});
        }
        c.Respond(status, headers, "status\n");
    });
    struct Case {
        std::string query;
        bool retried;
        std::string delay = "0.01 s";
    };
    const Case cases[] = {
        {"408", true},
        {"429", true},
        {"500", true},
        {"502", true},
        {"503", true},
        {"504", true},
        {"404", false},
        {"403", false},
        {"401", false},
        {"501", false},
        {"429&after", true, "1 s"},
        {"503&date", true, "1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::size_t before = fault.Requests().size();
        const Outcome outcome =
            RunCorvan(With(kQuickRetry, {"--retry", "1", fault.Url("/status?" + c.query), Target()}), dir.Path());
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        EXPECT_EQ(fault.Requests().size() - before, c.retried ? 2U : 1U);
        const std::string status = c.query.substr(0, 3);
        EXPECT_EQ(outcome.err.find("corvan: retrying in " + c.delay +
                                   " (attempt 2 of 2): Failed to receive a valid "
                                   "HTTP response from the server, Response Code:" +
                                   status + "\n") != std::string::npos,
            c.retried)
            << outcome.err;
        EXPECT_FALSE(std::filesystem::exists(Target()));
    }

    // A refused connection is transient too, and the report names where it went.
    const int port = peers::FreePort();
    const Outcome refused =
        RunCorvan(With(kQuickRetry, {"--retry", "1", "http://127.0.0.1:" + std::to_string(port) + "/a.bin", Target()}),
            dir.Path());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("corvan: retrying in 0.01 s (attempt 2 of 2): An error occurred connecting"),
        std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("\ncorvan: cannot connect to 127.0.0.1 port " + std::to_string(port) + "\n"),
        std::string::npos)
        << refused.err;
    const Outcome once = RunCorvan({"--retry", "0", fault.Url("/status?503"), Target()}, dir.Path());
    EXPECT_EQ(once.err.find("retrying"), std::string::npos) << once.err;
}

TEST_F(CorvanUnattended, AnInterruptionEndsTheWaitForARetry) {
    fault.Route("/busy", [](peers::Connection& c) { c.Respond(503, {}, "busy\n"); });
    CorvanChild child(Stdio::Pipes, {"--retry-delay", "60", fault.Url("/busy"), Target()}, dir.Path());
    ASSERT_TRUE(child.WaitForText("corvan: retrying in 60 s (attempt 2 of 3): ")) << child.Shown();
    child.Signal(SIGINT);
    const Outcome outcome = child.Finish(std::chrono::seconds(10));
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    EXPECT_EQ(fault.Requests().size(), 1U);
}

TEST_F(CorvanUnattended, CertificateAndDiskFailuresAreNotRetried) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    const Outcome untrusted = RunCorvan({nginx->HttpsUrl(peers::Tls::UnknownCa, "/files/a.bin"), Target()}, dir.Path());
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_EQ(untrusted.err.find("retrying"), std::string::npos) << untrusted.err;

    // A full disk: a small tmpfs of our own.
    const std::string small = dir.File("small");
    std::filesystem::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const Outcome full = RunCorvan({nginx->HttpUrl("/files/a.bin"), small + "/a.bin"}, dir.Path());
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("corvan: An error occurred while downloading the file, Error:"), std::string::npos)
        << full.err;
    EXPECT_EQ(full.err.find("retrying"), std::string::npos) << full.err;
}

TEST_F(CorvanUnattended, RetriesThroughAProxyAndHintsAtProxyCredentials) {
    peers::Squid squid(peers::ProxyAuth::Basic);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    const std::string deadOrigin = "http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/a.bin";
    // squid answers a refused origin with 503: worth another try.
    const Outcome viaProxy =
        RunCorvan(With(kQuickRetry, {"--retry", "1", "--proxy", squid.ProxyUrl(), "--proxy-user",
                                        squid.User() + ":" + squid.Password(), deadOrigin, Target()}),
            dir.Path());
    EXPECT_EQ(viaProxy.exitCode, 1);
    EXPECT_NE(viaProxy.err.find("(attempt 2 of 2): Failed to receive a valid HTTP response from the server, "
                                "Response Code:503"),
        std::string::npos)
        << viaProxy.err;

    const Outcome denied =
        RunCorvan({"--proxy", squid.ProxyUrl(), nginx->HttpUrl("/files/a.bin"), Target()}, dir.Path());
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_NE(denied.err.find("Response Code:407\ncorvan: the proxy asks for credentials: give them with "
                              "--proxy-user USER[:PASSWORD]\n"),
        std::string::npos)
        << denied.err;
    EXPECT_EQ(denied.err.find("retrying"), std::string::npos) << denied.err;
}

TEST_F(CorvanUnattended, FailuresNameTheirCause) {
    peers::Squid squid(peers::ProxyAuth::Basic);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    fault.Route("/proxy-auth", [](peers::Connection& c) {
        c.Respond(407, {{"Proxy-Authenticate", "Basic realm=\"x\""}}, "who?\n");
    });
    fault.Route("/busy", [](peers::Connection& c) { c.Respond(503, {}, "busy\n"); });
    const std::string deadProxy = "127.0.0.1:" + std::to_string(peers::FreePort());
    const std::string file = nginx->HttpUrl("/files/a.bin");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        peers::Environment env;
        std::string err;
    };
    const Case cases[] = {
        {"a dead proxy from the environment", {file, Target()}, {{"http_proxy", "http://bob:pw@" + deadProxy}},
            "\ncorvan: cannot connect to the proxy http://" + deadProxy + " (http_proxy)\n"},
        {"a dead proxy from all_proxy", {file, Target()}, {{"ALL_PROXY", deadProxy}},
            "\ncorvan: cannot connect to the proxy " + deadProxy + " (ALL_PROXY)\n"},
        {"a dead proxy that no_proxy exempts", {file, Target()},
            {{"http_proxy", deadProxy}, {"no_proxy", "example.org, 127.0.0.1"}}, "Downloaded"},
        {"refused server credentials", {"-u", "alice:wrong", apache->Url("/basic/a.bin"), Target()}, {},
            "Response Code:401\ncorvan: the server refused the credentials of alice\n"},
        {"refused proxy credentials",
            {"--proxy", squid.ProxyUrl(), "--proxy-user", squid.User() + ":wrong", file, Target()}, {},
            "Response Code:407\ncorvan: the proxy refused the credentials of " + squid.User() + "\n"},
        {"a 407 under --direct", {"--direct", fault.Url("/proxy-auth"), Target()}, {},
            "Response Code:407\ncorvan: the origin server asked for proxy credentials, but --direct uses no proxy\n"},
        {"--max-time before a retry",
            {"--retry", "1", "--retry-delay", "30", "--max-time", "3", fault.Url("/busy"), Target()}, {},
            "Response Code:503\ncorvan: no retry in 30 s: --max-time (3 s) ends the download first\n"},
        {"each failure of a list",
            {nginx->HttpUrl("/files/missing.bin"),
                "http://carol:secret@127.0.0.1:" + std::to_string(nginx->HttpPort()) + "/files/gone.bin"},
            {}, "Response Code:404\ncorvan: the download of " + nginx->HttpUrl("/files/gone.bin") + " failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Target());
        // A refused connection is transient: without retries the case ends at once.
        const Outcome outcome = RunCorvan(With({"--retry", "0"}, c.args), dir.Path(), c.env);
        EXPECT_EQ(outcome.exitCode, c.err == "Downloaded" ? 0 : 1) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find(":pw@"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("secret"), std::string::npos) << outcome.err;
    }
}

TEST_F(CorvanUnattended, ContinueOnACompleteOrLargerFileSaysWhichItIs) {
    struct Peer {
        std::string name;
        std::string url;
    };
    const Peer peers[] = {{"nginx", nginx->HttpUrl("/files/a.bin")}, {"apache", apache->Url("/a.bin")}};
    const std::string whole = peers::PatternBytes(0, kFileSize);
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        WriteWholeFile(Target(), whole);
        const Outcome complete = RunCorvan({"-c", peer.url, Target()}, dir.Path());
        EXPECT_EQ(complete.exitCode, 0) << complete.err;
        EXPECT_NE(complete.err.find("'" + Target() + "' is already complete (100000 bytes)"), std::string::npos)
            << complete.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == whole);

        WriteWholeFile(Target(), whole + "more");
        const Outcome larger = RunCorvan({"-c", peer.url, Target()}, dir.Path());
        EXPECT_EQ(larger.exitCode, 1) << larger.err;
        EXPECT_NE(larger.err.find("corvan: the local file '" + Target() +
                                  "' (100004 bytes) is larger than the remote file (100000 bytes)\n"),
            std::string::npos)
            << larger.err;
        EXPECT_EQ(larger.err.find("Response Code:200"), std::string::npos) << larger.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == whole + "more");
    }

    // What a 416 names decides: only a remote file exactly as long as the local one is complete.
    fault.Route("/refused", [](peers::Connection& c) {
        const std::string& target = c.Request().target;
        c.Respond(416, {{"Content-Range", "bytes */" + target.substr(target.find('?') + 1)}});
    });
    struct Case {
        std::uint64_t remoteSize;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {kFileSize - 1, 1, "is larger than the remote file (99999 bytes)\n"},
        {kFileSize, 0, "'" + Target() + "' is already complete (100000 bytes)"},
        {kFileSize + 1, 1,
            "corvan: the server refused the range from byte 100000 of a remote file of 100001 bytes (Response "
            "Code:416); '" +
                Target() + "' was left as it is\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remoteSize);
        WriteWholeFile(Target(), whole);
        const Outcome outcome =
            RunCorvan({"-c", fault.Url("/refused?" + std::to_string(c.remoteSize)), Target()}, dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == whole);
    }
}

TEST_F(CorvanUnattended, AResumeIsVerifiedAgainstTheRemoteFile) {
    struct Peer {
        std::string name;
        std::string url;
        std::function<std::string(const std::string&)> put;  // the file's path
    };
    const Peer peers[] = {
        {"nginx", nginx->HttpUrl("/files/v.bin"), [](const std::string& c) { return nginx->PutFile("v.bin", c); }},
        {"apache", apache->Url("/v.bin"), [](const std::string& c) { return apache->PutFile("v.bin", c); }},
    };
    // A file changed within the last second has no strong validator (Apache then sends a
    // weak ETag, RFC 9110 8.8.2.2): the test's files were written long ago.
    const auto putOld = [](const Peer& peer, const std::string& content, std::chrono::hours age) {
        const std::string path = peer.put(content);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    };
    const std::string first = peers::PatternBytes(0, kFileSize);
    const std::string changed(kFileSize + 777, 'n');
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        std::filesystem::remove(Target());
        putOld(peer, first, std::chrono::hours(2));
        ASSERT_EQ(RunCorvan({peer.url, Target()}, dir.Path()).exitCode, 0);
        EXPECT_EQ(Attribute(Target(), "user.xdg.origin.url"), peer.url);
        EXPECT_NE(Attribute(Target(), "user.corvan.etag"), "");
        EXPECT_NE(Attribute(Target(), "user.corvan.last-modified"), "");

        // The same file: the rest is appended.
        std::filesystem::resize_file(Target(), 30000);
        const Outcome same = RunCorvan({"-c", peer.url, Target()}, dir.Path());
        EXPECT_EQ(same.exitCode, 0) << same.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == first);
        EXPECT_EQ(same.err.find("changed"), std::string::npos) << same.err;

        // A changed file: the stored validators no longer match, and it starts over.
        std::filesystem::resize_file(Target(), 30000);
        putOld(peer, changed, std::chrono::hours(1));
        const Outcome restarted = RunCorvan({"-c", peer.url, Target()}, dir.Path());
        EXPECT_EQ(restarted.exitCode, 0) << restarted.err;
        EXPECT_NE(
            restarted.err.find("The remote file has changed: downloading it again from byte 0\n"), std::string::npos)
            << restarted.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == changed) << "wrong content";
    }
}

// A file server whose answers the test scripts: which file it holds, whether it honours
// Range, and after how many body bytes it cuts the connection.
struct ScriptedFile {
    std::string content;
    std::string etag;
    bool honoursRange = true;
    std::optional<std::uint64_t> cutAfter = std::nullopt;
};

void ServeScripted(peers::Connection& c, const ScriptedFile& file) {
    const std::uint64_t size = file.content.size();
    const std::uint64_t from = file.honoursRange ? std::min(RangeStart(c.Request()), size) : 0;
    std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                                 : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                       "-" + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    head += "Content-Length: " + std::to_string(size - from) + "\r\n";
    if (!file.etag.empty()) head += "ETag: " + file.etag + "\r\n";
    const std::string body = file.content.substr(from);
    if (file.cutAfter && *file.cutAfter < body.size()) {
        c.Send(head + "\r\n" + body.substr(0, *file.cutAfter));
        c.Reset();
        return;
    }
    c.Send(head + "\r\n" + body);
}

TEST_F(CorvanUnattended, ARestartNeverDestroysWhatIsOnDisk) {
    const std::string first = peers::PatternBytes(0, kFileSize);
    const std::string changed = peers::PatternBytes(7, kFileSize + 500);
    struct Case {
        std::string name;
        std::uint64_t onDisk;  // bytes of the first file, recorded as coming from it
        ScriptedFile served;
        int exitCode;
        std::string after;
        std::string err = {};
    };
    const Case cases[] = {
        {"complete, the server ignores ranges", kFileSize, {first, "\"v1\"", false}, 0, first,
            "'" + Target() + "' is already complete (100000 bytes)"},
        {"one byte short, the server ignores ranges", kFileSize - 1, {first, "\"v1\"", false}, 0, first},
        {"partial, the server ignores ranges", 30000, {first, "\"v1\"", false}, 0, first},
        {"partial, a 206 of a changed file", 30000, {changed, "\"v2\""}, 0, changed,
            "The remote file has changed: downloading it again from byte 0\n"},
        {"partial, a 200 of a changed file", 30000, {changed, "\"v2\"", false}, 0, changed,
            "The remote file has changed: downloading it again from byte 0\n"},
        {"partial, a changed file cut short", 30000, {changed, "\"v2\"", false, 50000}, 1, first.substr(0, 30000),
            "The remote file has changed: downloading it again from byte 0\n"},
        {"partial, the same length but no validator", 30000, {first, "", false}, 0, first,
            "The remote file has changed"},
        // The same validator with a length one more or one less than the file's proves another file.
        {"partial, a 206 one byte longer", 30000, {first + "x", "\"v1\""}, 0, first + "x",
            "The remote file has changed: downloading it again from byte 0\n"},
        {"partial, a 206 one byte shorter", 30000, {first.substr(0, kFileSize - 1), "\"v1\""}, 0,
            first.substr(0, kFileSize - 1), "The remote file has changed: downloading it again from byte 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Target());
        fault.Route("/file.bin", [&](peers::Connection& connection) { ServeScripted(connection, {first, "\"v1\""}); });
        ASSERT_EQ(RunCorvan({fault.Url("/file.bin"), Target()}, dir.Path()).exitCode, 0);
        std::filesystem::resize_file(Target(), c.onDisk);

        fault.Route("/file.bin", [&](peers::Connection& connection) { ServeScripted(connection, c.served); });
        const Outcome outcome = RunCorvan({"--retry", "0", "-c", fault.Url("/file.bin"), Target()}, dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == c.after) << "wrong content";
        EXPECT_EQ(FilesIn(dir.Path()), 1U) << "a temporary file stayed";
    }
}

// An overwrite's retries go on in its temporary file, from what it holds, and only for the
// same remote file; the old file stays whole until the new one is complete, and nothing else
// stays when the retries are over.
TEST_F(CorvanUnattended, RetriesOfAnOverwriteResumeIntoItsTemporaryFile) {
    const std::string first = peers::PatternBytes(0, kFileSize);
    const std::string changed = peers::PatternBytes(7, kFileSize + 500);
    const ScriptedFile cutFirst{first, "\"v1\"", true, 30000};
    const ScriptedFile cutChanged{changed, "\"v2\"", true, 30000};
    const struct {
        const char* name;
        std::vector<ScriptedFile> answers;  // the last one for every later answer
        std::string retries;
        int exitCode;
        std::string after;
        std::vector<std::string> ranges;  // with the If-Range sent
        std::string err = {};
    } cases[] = {
        {"every answer cut", {cutFirst}, "3", 0, first,
            {"", "bytes=30000- \"v1\"", "bytes=60000- \"v1\"", "bytes=90000- \"v1\""}},
        {"out of retries", {cutFirst}, "1", 1, "old file", {"", "bytes=30000- \"v1\""}},
        {"changed at the first retry", {cutFirst, cutChanged}, "3", 0, changed,
            {"", "bytes=30000- \"v1\"", "", "bytes=30000- \"v2\"", "bytes=60000- \"v2\"", "bytes=90000- \"v2\""},
            "The remote file has changed: downloading it again from byte 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteWholeFile(Target(), "old file"));
        peers::FaultServer server;
        ASSERT_TRUE(server.Ok()) << server.Error();
        std::atomic<std::size_t> answered{0};
        server.Route("/file.bin", [&](peers::Connection& connection) {
            ServeScripted(connection, c.answers[std::min(answered++, c.answers.size() - 1)]);
        });
        const Outcome outcome = RunCorvan(
            With(kQuickRetry, {"--overwrite", "--retry", c.retries, server.Url("/file.bin"), Target()}), dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == c.after) << "wrong content";
        EXPECT_EQ(FilesIn(dir.Path()), 1U) << "a temporary file stayed";
        // Each resume asks for the rest of the file whose start the temporary file holds.
        std::vector<std::string> ranges;
        for (const peers::HttpRequest& request : server.Requests()) {
            const std::string range = request.Header("range");
            ranges.push_back(range.empty() ? range : range + " " + request.Header("if-range"));
        }
        EXPECT_EQ(ranges, c.ranges);
    }

    // An interruption while a retry waits removes what the overwrite had kept for it.
    ASSERT_TRUE(WriteWholeFile(Target(), "old file"));
    fault.Route("/cut.bin", [&](peers::Connection& connection) { ServeScripted(connection, cutFirst); });
    CorvanChild child(
        Stdio::Pipes, {"--overwrite", "--retry-delay", "60", fault.Url("/cut.bin"), Target()}, dir.Path());
    ASSERT_TRUE(child.WaitForText("corvan: retrying in 60 s (attempt 2 of 3): ")) << child.Shown();
    EXPECT_EQ(FilesIn(dir.Path()), 2U) << "nothing kept for the retry";
    child.Signal(SIGINT);
    const Outcome interrupted = child.Finish(std::chrono::seconds(10));
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
    EXPECT_EQ(ReadFileIfThere(Target()), "old file");
    EXPECT_EQ(FilesIn(dir.Path()), 1U) << "a temporary file stayed";
}

TEST_F(CorvanUnattended, RetriesCompareWithTheFirstAnswerWithoutExtendedAttributes) {
    const std::string ram = dir.File("ram");
    std::filesystem::create_directory(ram);
    if (mount("ramfs", ram.c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount a ramfs";
    const std::string target = ram + "/out.bin";
    const std::string first = peers::PatternBytes(0, kFileSize);
    const std::string changed = peers::PatternBytes(3, kFileSize);
    std::atomic<int> answered{0};
    // The first answer is cut; the retry's range comes from a changed file that ignores If-Range.
    fault.Route("/moving.bin", [&](peers::Connection& c) {
        if (answered++ == 0) {
            ServeScripted(c, {first, "\"v1\"", true, 30000});
        } else {
            ServeScripted(c, {changed, "\"v2\""});
        }
    });
    const Outcome outcome = RunCorvan(With(kQuickRetry, {fault.Url("/moving.bin"), target}), dir.Path());
    const std::optional<std::string> after = ReadFileIfThere(target);
    umount2(ram.c_str(), MNT_DETACH);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("The remote file has changed: downloading it again from byte 0\n"), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(after == changed) << "a mixed file";
}

TEST_F(CorvanUnattended, RetriesToStandardOutputWriteEachByteOnce) {
    std::atomic<int> answered{0};
    fault.Route("/flaky.bin", [&](peers::Connection& c) { ServeCutting(c, answered, 2, 30000); });
    const Outcome resumed = RunCorvan(
        With(kQuickRetry, {"-o", "-", "--checksum", std::string("sha256=") + kSha256, fault.Url("/flaky.bin")}),
        dir.Path());
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out.size(), kFileSize);
    EXPECT_TRUE(resumed.out == peers::PatternBytes(0, kFileSize));
    const std::vector<peers::HttpRequest> requests = fault.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[1].Header("range"), "bytes=30000-");
    EXPECT_EQ(requests[2].Header("range"), "bytes=60000-");

    // A server that sends the whole file again and cannot prove it the same ends the stream.
    answered = 0;
    fault.Route("/whole.bin", [&](peers::Connection& c) {
        ServeScripted(c, {peers::PatternBytes(0, kFileSize), "", false,
                             answered++ == 0 ? std::optional<std::uint64_t>(30000) : std::nullopt});
    });
    const Outcome refused = RunCorvan(With(kQuickRetry, {"-o", "-", fault.Url("/whole.bin")}), dir.Path());
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("corvan: the server cannot resume the download after the 30000 bytes that went to -\n"),
        std::string::npos)
        << refused.err;
    EXPECT_TRUE(refused.out == peers::PatternBytes(0, 30000));
}

TEST_F(CorvanUnattended, MaxTimeBoundsTheWholeDownloadAndKeepsWhatCame) {
    fault.Route("/stall", [](peers::Connection& c) { c.StallFor(std::chrono::seconds(20)); });
    const auto start = std::chrono::steady_clock::now();
    const Outcome stalled = RunCorvan({"--max-time", "0.5", fault.Url("/stall"), Target()}, dir.Path());
    EXPECT_EQ(stalled.exitCode, 1) << stalled.err;
    EXPECT_NE(stalled.err.find("corvan: the download took longer than 0.5 s (--max-time)\n"), std::string::npos)
        << stalled.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(std::filesystem::exists(Target()));

    const Outcome slow = RunCorvan({"--max-time", "0.4", nginx->HttpUrl("/slow/a.bin"), Target()}, dir.Path());
    EXPECT_EQ(slow.exitCode, 1) << slow.err;
    EXPECT_NE(slow.err.find("corvan: kept "), std::string::npos) << slow.err;
    const std::optional<std::string> kept = ReadFileIfThere(Target());
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(*kept == peers::PatternBytes(0, kept->size()));
    EXPECT_EQ(Attribute(Target(), "user.xdg.origin.url"), nginx->HttpUrl("/slow/a.bin"));
}

TEST_F(CorvanUnattended, ChecksumVerifiesTheFinishedFile) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::optional<std::string> before;
        int exitCode;
        std::optional<std::string> after;
        std::string err = {};
    };
    const std::string whole = peers::PatternBytes(0, kFileSize);
    const std::string wrong(64, '0');
    const std::string mismatch = "corvan: checksum mismatch: expected sha256 " + wrong + ", got " + kSha256 + "\n";
    const Case cases[] = {
        {"sha256", {"--checksum", std::string("sha256=") + kSha256}, {}, 0, whole},
        {"sha512 in capitals",
            {"--checksum", "SHA512=" +
                               [] {
                                   std::string upper = kSha512;
                                   for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                   return upper;
                               }()},
            {}, 0, whole},
        {"sha1", {"--checksum", std::string("sha1=") + kSha1}, {}, 0, whole},
        {"md5", {"--checksum", std::string("md5=") + kMd5}, {}, 0, whole},
        {"mismatch removes a new target", {"--checksum", "sha256=" + wrong}, {}, 1, std::nullopt, mismatch},
        {"mismatch leaves the old file", {"--overwrite", "--checksum", "sha256=" + wrong}, "old file", 1, "old file",
            mismatch},
        {"resumed file", {"-c", "--checksum", std::string("md5=") + kMd5}, whole.substr(0, 5000), 0, whole},
        {"complete file", {"-c", "--checksum", std::string("sha1=") + kSha1}, whole, 0, whole},
        {"mismatch after a resume cuts the file back", {"-c", "--checksum", "sha256=" + wrong}, whole.substr(0, 5000),
            1, whole.substr(0, 5000), mismatch},
        {"complete but different file", {"-c", "--checksum", std::string("sha1=") + kSha1}, std::string(kFileSize, 'x'),
            1, std::string(kFileSize, 'x'), "corvan: checksum mismatch: expected sha1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Target());
        if (c.before) WriteWholeFile(Target(), *c.before);
        const Outcome outcome = RunCorvan(With(c.options, {nginx->HttpUrl("/files/a.bin"), Target()}), dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(ReadFileIfThere(Target()).has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_TRUE(ReadFileIfThere(Target()) == c.after) << "wrong content";
        }
        EXPECT_LE(FilesIn(dir.Path()), 1U) << "a temporary file stayed";
    }
}

TEST_F(CorvanUnattended, StandardOutputAndDevNullTakeTheBody) {
    const std::string url = nginx->HttpUrl("/files/a.bin");
    const Outcome toStdout = RunCorvan({"-o", "-", url}, dir.Path());
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_TRUE(toStdout.out == peers::PatternBytes(0, kFileSize));
    EXPECT_NE(toStdout.err.find("Retrieving the file\n"), std::string::npos) << toStdout.err;

    const Outcome discarded =
        RunCorvan({"-o", "/dev/null", "--checksum", std::string("sha256=") + kSha256, url}, dir.Path());
    EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
    EXPECT_EQ(discarded.out, "");

    const Outcome checked = RunCorvan({"-o", "-", "--checksum", "md5=" + std::string(32, 'f'), url}, dir.Path());
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.err.find(
                  std::string("corvan: checksum mismatch: expected md5 ") + std::string(32, 'f') + ", got " + kMd5),
        std::string::npos)
        << checked.err;
    EXPECT_EQ(FilesIn(dir.Path()), 0U);
    EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

TEST_F(CorvanUnattended, SeveralUrlsGoOneAfterAnotherIntoTheirNames) {
    nginx->PutFile("b.bin", 3000);
    const Outcome listed = RunCorvan(
        {nginx->HttpUrl("/files/a.bin"), nginx->HttpUrl("/files/missing.bin"), nginx->HttpUrl("/files/b.bin?x=1")},
        dir.Path());
    EXPECT_EQ(listed.exitCode, 1) << listed.err;
    EXPECT_NE(listed.err.find("Response Code:404"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("\n2 of 3 downloads succeeded\n"), std::string::npos) << listed.err;
    EXPECT_TRUE(ReadFileIfThere(dir.File("a.bin")) == peers::PatternBytes(0, kFileSize));
    EXPECT_TRUE(ReadFileIfThere(dir.File("b.bin")) == peers::PatternBytes(0, 3000));

    std::filesystem::remove(dir.File("a.bin"));
    std::filesystem::remove(dir.File("b.bin"));
    const std::string list = dir.File("urls.txt");
    apache->PutFile("c.bin", 5000);
    WriteWholeFile(list, "# downloads\n\n  " + nginx->HttpUrl("/files/a.bin") + "  \n\t\f\v\n# " +
                             nginx->HttpUrl("/files/missing.bin") + "\n" + apache->Url("/c.bin") + "\r\n");
    const std::string sub = dir.File("sub");
    std::filesystem::create_directory(sub);
    const Outcome fromFile = RunCorvan({"-i", list, nginx->HttpUrl("/files/b.bin")}, sub);
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_NE(fromFile.err.find("\n3 of 3 downloads succeeded\n"), std::string::npos) << fromFile.err;
    EXPECT_TRUE(ReadFileIfThere(sub + "/c.bin") == peers::PatternBytes(0, 5000));

    // "-": the list comes on standard input, here typed into a terminal and ended with ^D.
    const std::string typed = dir.File("typed");
    std::filesystem::create_directory(typed);
    CorvanChild child(Stdio::Terminal, {"-i", "-"}, typed);
    child.Type("# one\n" + nginx->HttpUrl("/files/b.bin") + "\n\x04");
    const Outcome fromStdin = child.Finish();
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.out;
    EXPECT_TRUE(ReadFileIfThere(typed + "/b.bin") == peers::PatternBytes(0, 3000));
    EXPECT_TRUE(ReadFileIfThere(sub + "/b.bin") == peers::PatternBytes(0, 3000));
    EXPECT_TRUE(ReadFileIfThere(sub + "/a.bin") == peers::PatternBytes(0, kFileSize));
}

TEST_F(CorvanUnattended, CredentialsInTheUrlAreUsedAndNeverShown) {
    const std::string hostAndPath = "127.0.0.1:" + std::to_string(apache->Port()) + "/basic/a.bin";
    struct Case {
        std::string url;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"http://alice:secret@" + hostAndPath, 0, "Downloaded"},
        {"http://alice:s%65cret@" + hostAndPath, 0, "Downloaded"},
        {"http://alice:wrong@" + hostAndPath, 1,
            "Response Code:401\ncorvan: the server refused the credentials of alice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::filesystem::remove(Target());
        const Outcome outcome = RunCorvan({c.url, Target()}, dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("secret"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("wrong"), std::string::npos) << outcome.err;
        if (c.exitCode == 0) {
            // The origin recorded with the file holds no credentials either.
            EXPECT_EQ(Attribute(Target(), "user.xdg.origin.url"), "http://" + hostAndPath);
        }
    }

    std::filesystem::remove(Target());
    CorvanChild child(Stdio::Pipes,
        {"http://carol:hushhush@127.0.0.1:" + std::to_string(nginx->HttpPort()) + "/slow/a.bin", Target()}, dir.Path());
    ASSERT_TRUE(child.WaitForText("Retrieving the file\n")) << child.Shown();
    const std::optional<std::string> commandLine = ReadFileIfThere("/proc/" + std::to_string(child.Pid()) + "/cmdline");
    child.Signal(SIGINT);
    ASSERT_TRUE(commandLine.has_value());
    EXPECT_EQ(commandLine->find("hushhush"), std::string::npos) << *commandLine;
    EXPECT_NE(commandLine->find("carol:"), std::string::npos);
    EXPECT_EQ(child.Finish().exitCode, 130);
}

TEST_F(CorvanUnattended, HttpVersionTwoIsOfferedOverTlsUnlessAnotherVersionIsNamed) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    struct Case {
        std::string url;
        std::vector<std::string> options;
        std::string protocol;
    };
    const std::vector<std::string> http2 = {"--http-version", "HTTP/2"};
    const Case cases[] = {
        {nginx->HttpsUrl(peers::Tls::Http2, "/files/a.bin?case=1"), http2, "HTTP/2.0"},
        {nginx->HttpsUrl(peers::Tls::Http2, "/files/a.bin?case=2"), {}, "HTTP/2.0"},
        {nginx->HttpsUrl(peers::Tls::Http2, "/files/a.bin?case=6"), {"--http-version", "HTTP/1.1"}, "HTTP/1.1"},
        {nginx->HttpsUrl(peers::Tls::Good, "/files/a.bin?case=7"), {}, "HTTP/1.1"},
        {nginx->HttpsUrl(peers::Tls::Good, "/files/a.bin?case=3"), http2, "HTTP/1.1"},
        {nginx->HttpUrl("/files/a.bin?case=4"), http2, "HTTP/1.1"},
        {nginx->HttpsUrl(peers::Tls::Http2, "/files/a.bin?case=5"), {"--http-version", "HTTP/1.0"}, "HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::filesystem::remove(Target());
        const Outcome outcome =
            RunCorvan(With(With({"--cacert", pki.caCert}, c.options), {c.url, Target()}), dir.Path());
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kFileSize));
        const std::string uri = c.url.substr(c.url.find("/files/"));
        std::optional<peers::AccessEntry> entry;
        for (const peers::AccessEntry& access : nginx->Accesses()) {
            if (access.uri == uri) entry = access;
        }
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->protocol, c.protocol);
    }
}

}  // namespace
