// corvan --parallel: several downloads of a list at once, against nginx and the fault server.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using clitest::CorvanChild;
using clitest::Outcome;
using clitest::RunCorvan;
using clitest::Stdio;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class CorvanParallel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = std::make_unique<peers::Nginx>();
        if (!nginx->Ok()) return;
        for (int i = 0; i < kFiles; ++i) nginx->PutFile(Name(i), Size(i));
    }
    static void TearDownTestSuite() { nginx.reset(); }

    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }

    static constexpr int kFiles = 12;
    static std::string Name(int i) { return "f" + std::to_string(i) + ".bin"; }
    // From empty to a few hundred KiB, so that the downloads overlap and end in any order.
    static std::uint64_t Size(int i) { return static_cast<std::uint64_t>(i * i) * 3000; }

    static std::vector<std::string> Urls(const std::string& location) {
        std::vector<std::string> urls;
        for (int i = 0; i < kFiles; ++i) urls.push_back(nginx->HttpUrl(location + Name(i)));
        return urls;
    }

    static std::unique_ptr<peers::Nginx> nginx;
    peers::TempDir dir;
};

std::unique_ptr<peers::Nginx> CorvanParallel::nginx;

TEST_F(CorvanParallel, EveryFileArrivesWholeWithALineNamingItsUrl) {
    std::vector<std::string> args = {"-Z", "4"};
    const std::vector<std::string> urls = Urls("/files/");
    args.insert(args.end(), urls.begin(), urls.end());
    const Outcome outcome = RunCorvan(args, dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(ReadFileIfThere(dir.File(Name(i))) == peers::PatternBytes(0, Size(i))) << Name(i);
        EXPECT_EQ(Count(outcome.err, "Downloaded " + urls[static_cast<std::size_t>(i)] + "\n"), 1U) << outcome.err;
    }
    EXPECT_NE(outcome.err.find("\n12 of 12 downloads succeeded\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

// One after another they reuse one connection; in parallel over HTTP/2 they share one.
TEST_F(CorvanParallel, TheDownloadsOfARunShareTheirConnections) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        peers::Tls server;
        std::string query;
    };
    const Case cases[] = {
        {"one at a time over HTTPS", {}, peers::Tls::Good, "?one"},
        {"in parallel over HTTP/2", {"-Z", "6"}, peers::Tls::Http2, "?parallel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::TempDir into;
        std::vector<std::string> args = {"--cacert", pki.caCert};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (int i = 1; i < kFiles; ++i) args.push_back(nginx->HttpsUrl(c.server, "/files/" + Name(i) + c.query));
        const Outcome outcome = RunCorvan(args, into.Path());
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        std::set<std::uint64_t> connections;
        for (const peers::AccessEntry& entry : nginx->Accesses()) {
            if (entry.uri.ends_with(c.query)) connections.insert(entry.connection);
        }
        EXPECT_EQ(connections.size(), 1u);
        for (int i = 1; i < kFiles; ++i) {
            EXPECT_TRUE(ReadFileIfThere(into.File(Name(i))) == peers::PatternBytes(0, Size(i))) << Name(i);
        }
    }
}

TEST_F(CorvanParallel, TheFirstFailureInListOrderDecides) {
    const std::string good = nginx->HttpUrl("/files/" + Name(3));
    const std::string missing = nginx->HttpUrl("/files/missing.bin");
    const std::string noName = nginx->HttpUrl("/files/");
    struct Case {
        std::vector<std::string> urls;
        int exitCode;
    };
    const Case cases[] = {
        {{good, noName, missing}, 2},
        {{good, missing, noName}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-Z", "3"};
        args.insert(args.end(), c.urls.begin(), c.urls.end());
        const Outcome outcome = RunCorvan(args, dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find("corvan: the download of " + missing + " failed\n"), std::string::npos)
            << outcome.err;
        EXPECT_NE(outcome.err.find("\n1 of 3 downloads succeeded\n"), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(dir.File(Name(3))) == peers::PatternBytes(0, Size(3)));
        std::filesystem::remove(dir.File(Name(3)));
    }
}

TEST_F(CorvanParallel, TwoEntriesForOneTargetAreRefusedBeforeAnythingStarts) {
    const std::size_t before = nginx->Accesses().size();
    const Outcome outcome = RunCorvan(
        {"--parallel", "2", nginx->HttpUrl("/files/" + Name(1)), nginx->HttpUrl("/slow/" + Name(1))}, dir.Path());
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
    EXPECT_NE(
        outcome.err.find("corvan: '" + Name(1) + "' is the target of both " + nginx->HttpUrl("/files/" + Name(1)) +
                         " and " + nginx->HttpUrl("/slow/" + Name(1)) + "\n"),
        std::string::npos)
        << outcome.err;
    EXPECT_EQ(nginx->Accesses().size(), before);
    EXPECT_FALSE(std::filesystem::exists(dir.File(Name(1))));
}

TEST_F(CorvanParallel, RetriesAndResumesWorkForEachDownload) {
    peers::FaultServer fault;
    ASSERT_TRUE(fault.Ok()) << fault.Error();
    constexpr std::uint64_t kSize = 50000;
    std::atomic<int> answered{0};
    // Every first answer of a path is cut at 20000 bytes; each retry asks for the rest.
    fault.Route("/cut/", [&](peers::Connection& c) {
        const std::string range = c.Request().Header("range");
        const std::uint64_t from = range.empty() ? 0 : std::stoull(range.substr(6));
        ++answered;
        std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                                     : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                           "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize) + "\r\n";
        head += "Content-Length: " + std::to_string(kSize - from) + "\r\nETag: \"e\"\r\n\r\n";
        if (from == 0) {
            c.Send(head + peers::PatternBytes(0, 20000));
            c.Reset();
            return;
        }
        c.Send(head + peers::PatternBytes(from, kSize - from));
    });
    const Outcome outcome = RunCorvan(
        {"-Z", "3", "--retry-delay", "0.01", fault.Url("/cut/a.bin"), fault.Url("/cut/b.bin"), fault.Url("/cut/c.bin")},
        dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        EXPECT_TRUE(ReadFileIfThere(dir.File(name)) == peers::PatternBytes(0, kSize)) << name;
    }
    EXPECT_EQ(answered.load(), 6);
    EXPECT_EQ(Count(outcome.err, "corvan: retrying in 0.01 s (attempt 2 of 3): "), 3U) << outcome.err;
}

TEST_F(CorvanParallel, AnInterruptionEndsEveryDownloadAndEachKeepsWhatCame) {
    std::vector<std::string> args = {"-Z", "3"};
    for (int i = 9; i < 12; ++i) args.push_back(nginx->HttpUrl("/slow/" + Name(i)));
    args.push_back(nginx->HttpUrl("/slow/" + Name(8)));
    CorvanChild child(Stdio::Pipes, args, dir.Path());
    const auto allReceiving = [&] {
        for (int i = 9; i < 12; ++i) {
            std::error_code error;
            if (std::filesystem::file_size(dir.File(Name(i)), error) == 0 || error) return false;
        }
        return true;
    };
    for (int i = 0; i < 1000 && !allReceiving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(allReceiving());
    child.Signal(SIGINT);
    const Outcome outcome = child.Finish(std::chrono::seconds(20));
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    const std::regex kept("corvan: kept ([0-9]+) bytes in '([^']+)'; -c finishes the file\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(outcome.err.begin(), outcome.err.end(), kept), {}), 3) << outcome.err;
    for (int i = 9; i < 12; ++i) {
        const std::optional<std::string> partial = ReadFileIfThere(dir.File(Name(i)));
        ASSERT_TRUE(partial.has_value());
        EXPECT_TRUE(*partial == peers::PatternBytes(0, partial->size()));
    }
    // The fourth never started.
    EXPECT_FALSE(std::filesystem::exists(dir.File(Name(8)))) << outcome.err;
}

TEST_F(CorvanParallel, ATerminalShowsOneLineForTheWholeSet) {
    std::vector<std::string> args = {"-Z", "2"};
    for (int i = 1; i < 4; ++i) args.push_back(nginx->HttpUrl("/files/" + Name(i)));
    CorvanChild child(Stdio::Terminal, args, dir.Path());
    const Outcome outcome = child.Finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("3 of 3 done, "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("Downloaded "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("3 of 3 downloads succeeded"), std::string::npos) << outcome.out;
}

}  // namespace
