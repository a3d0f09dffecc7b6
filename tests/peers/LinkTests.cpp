/*
 * Runs real download clients across an emulated network link and judges them by the bytes they
 * save and by the server's access log. The fixture builds one link and one nginx on it, and its
 * tests share both. Because the log keeps growing from test to test, a test notes its size first
 * and looks at the entries after that point. Clients start inside the link's client namespace with
 * the test CA in their environment. The last test stands apart and uses a link of its own to check
 * that namespaces are removed.
 */
#include "peers/ChildProcess.h"
#include "peers/EmulatedLink.h"
#include "peers/LinkNginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using peers::EmulatedLink;

constexpr auto kToolTimeout = std::chrono::seconds(60);
// Also the number of log entries one fetch of the list must add, and the connection count expected
// when a separate process fetches each file.
constexpr int kFiles = 4;

// A round trip of 10 ms: long enough that a connection per file would show, short enough
// for the suite.
constexpr peers::LinkShape kShortLink{5, 0};

std::string FileName(int index) { return "f" + std::to_string(index) + ".bin"; }

// Each file's bytes differ from every other's, so a file saved under another's name shows.
std::string FileContent(int index) {
    // The index moves both the start in the pattern and the length: file 2 starts at offset 200006
    // and is 16386 bytes long.
    return peers::PatternBytes(static_cast<std::uint64_t>(index) * 100003, 16384 + static_cast<std::size_t>(index));
}

// A file that cannot be opened reads as an empty string, so a missing download fails the
// comparison with its expected content.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

class EmulatedLinkTest : public ::testing::Test {
protected:
    // Where links are unavailable this returns with both pointers null, and SetUp skips the test
    // before anything dereferences them. The link comes first because the nginx is built on it. A
    // failed start is reported by the assertions in SetUp, not here.
    static void SetUpTestSuite() {
        if (!EmulatedLink::Unavailable().empty()) {
            return;
        }
        link = std::make_unique<EmulatedLink>(kShortLink);
        nginx = std::make_unique<peers::LinkNginx>(*link);
        if (nginx->Ok()) {
            for (int i = 0; i < kFiles; ++i) {
                nginx->PutFile(FileName(i), FileContent(i));
            }
        }
    }
    // Reverse order of construction, since the nginx was built from the link. After a skipped
    // suite both resets act on null and do nothing.
    static void TearDownTestSuite() {
        nginx.reset();
        link.reset();
    }

    void SetUp() override {
        if (const std::string why = EmulatedLink::Unavailable(); !why.empty()) {
            GTEST_SKIP() << "no emulated link here: " << why;
        }
        ASSERT_TRUE(link->Ok()) << link->Error();
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        // The link is shared and the loss test leaves its setting in place, so loss goes back to
        // zero before a test starts.
        ASSERT_TRUE(link->SetLoss(0)) << link->Error();
        ASSERT_TRUE(out.Ok()) << out.Error();
    }

    static std::vector<std::string> Urls(bool https) {
        std::vector<std::string> urls;
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = "/files/" + FileName(i);
            urls.push_back(https ? nginx->HttpsUrl(path) : nginx->HttpUrl(path));
        }
        return urls;
    }

    // Runs argv in the client's namespace; its output on failure.
    static std::string RunInClient(const std::vector<std::string>& argv) {
        // curl takes its CA file from CURL_CA_BUNDLE and OpenSSL reads SSL_CERT_FILE, so HTTPS
        // downloads can verify against the test CA without a client-specific option.
        const peers::Environment trust = {
            {"CURL_CA_BUNDLE", peers::SharedPki().caCert}, {"SSL_CERT_FILE", peers::SharedPki().caCert}};
        const peers::RunResult result = peers::Run(link->InClient(argv), kToolTimeout, trust);
        // Success is an empty string, so a caller compares with that and gets the failure text in
        // the test report. What a successful client printed is dropped.
        if (result.exitCode == 0) {
            return {};
        }
        return "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out): " : ": ") + result.output;
    }

    void ExpectEveryFileIn(const std::string& dir) const {
        for (int i = 0; i < kFiles; ++i) {
            EXPECT_TRUE(ReadAll(dir + "/" + FileName(i)) == FileContent(i)) << FileName(i) << " differs";
        }
    }

    static std::unique_ptr<EmulatedLink> link;
    static std::unique_ptr<peers::LinkNginx> nginx;
    peers::TempDir out;
};

std::unique_ptr<EmulatedLink> EmulatedLinkTest::link;
std::unique_ptr<peers::LinkNginx> EmulatedLinkTest::nginx;

// The connection counts the benchmark reports come from this log: a list on one kept-alive
// connection is one, a process per file is one each, and HTTP/2 multiplexes a parallel list.
TEST_F(EmulatedLinkTest, ConnectionsOfEachClientAreCountedFromTheLog) {
    struct Case {
        const char* name;
        bool https;
        std::vector<std::string> before;  // the client's arguments before the URLs
        bool processPerFile;
        std::size_t connections;
    };
    const std::string dir = out.Path();
    // -q must come first for curl to ignore the user's configuration file; -f turns an HTTP error
    // status into a nonzero exit, which RunInClient reports.
    const std::vector<std::string> curl = {"curl", "-q", "-s", "-S", "-f", "--noproxy", "*", "--output-dir", dir};
    std::vector<std::string> curlList = curl;
    curlList.push_back("--remote-name-all");
    std::vector<std::string> curlParallel = curlList;
    curlParallel.insert(curlParallel.end(), {"-Z", "--parallel-max", "4", "--http2"});
    std::vector<std::string> curlOne = curl;
    curlOne.push_back("-O");
    const Case cases[] = {
        {"curl with every URL", false, curlList, false, 1},
        {"curl with every URL, HTTPS", true, curlList, false, 1},
        {"curl -Z --http2, HTTPS", true, curlParallel, false, 1},
        {"curl a process each", false, curlOne, true, kFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files of the case before must not pass for this one's.
        for (int i = 0; i < kFiles; ++i) {
            std::filesystem::remove(dir + "/" + FileName(i));
        }
        // Entries from this index on belong to the current case. If the first case starts at 0, it
        // must end at 4, and the second runs from 4 to 8.
        const std::size_t before = nginx->Accesses().size();
        if (c.processPerFile) {
            for (const std::string& url : Urls(c.https)) {
                std::vector<std::string> argv = c.before;
                argv.push_back(url);
                ASSERT_EQ(RunInClient(argv), "");
            }
        } else {
            std::vector<std::string> argv = c.before;
            // Held in a variable because begin and end must come from the same vector; two calls
            // to Urls would give iterators into different ones.
            const std::vector<std::string> urls = Urls(c.https);
            argv.insert(argv.end(), urls.begin(), urls.end());
            ASSERT_EQ(RunInClient(argv), "");
        }
        ExpectEveryFileIn(dir);
        const std::vector<peers::AccessEntry> log = nginx->Accesses();
        // Exactly one request per file: a retry or an extra probe would fail here. It also
        // guarantees that log.back() exists below.
        ASSERT_EQ(log.size(), before + kFiles);
        EXPECT_EQ(peers::DistinctConnections(log, before), c.connections);
        if (c.https) {
            EXPECT_EQ(log.back().tlsProtocol, "TLSv1.3");
        }
    }
}

TEST_F(EmulatedLinkTest, WgetAndCorvanFetchAListAcrossTheLink) {
    const std::string list = out.File("urls.txt");
    {
        // The inner scope closes the stream, which writes out the list before wget opens it.
        std::ofstream urls(list);
        for (const std::string& url : Urls(false)) {
            urls << url << "\n";
        }
    }
    const std::string wgetDir = out.File("wget");
    std::filesystem::create_directories(wgetDir);

    std::size_t before = nginx->Accesses().size();
    ASSERT_EQ(RunInClient({"wget", "--no-config", "-q", "--no-proxy", "-P", wgetDir, "-i", list}), "");
    ExpectEveryFileIn(wgetDir);
    std::vector<peers::AccessEntry> log = nginx->Accesses();
    ASSERT_EQ(log.size(), before + kFiles);
    EXPECT_EQ(peers::DistinctConnections(log, before), 1U);

    // How many connections corvan opens is its own business; here the bytes are what count,
    // one file at a time and several at once.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--parallel", "3"}}) {
        SCOPED_TRACE(options.empty() ? "one at a time" : "in parallel");
        const std::string corvanDir = out.File(options.empty() ? "corvan" : "corvan-parallel");
        std::filesystem::create_directories(corvanDir);
        before = nginx->Accesses().size();
        // env -C switches to the folder before corvan starts and fails if it does not exist, hence
        // the create_directories above.
        std::vector<std::string> corvan = {"env", "-C", corvanDir, CORVAN_PATH, "-q", "--direct"};
        corvan.insert(corvan.end(), options.begin(), options.end());
        for (const std::string& url : Urls(true)) {
            corvan.push_back(url);
        }
        ASSERT_EQ(RunInClient(corvan), "");
        ExpectEveryFileIn(corvanDir);
        log = nginx->Accesses();
        ASSERT_EQ(log.size(), before + kFiles);
        for (std::size_t i = before; i < log.size(); ++i) {
            // Status 200 rather than 206 means the file came as one whole answer, not as ranges.
            EXPECT_EQ(log[i].status, 200) << log[i].uri;
        }
    }
}

TEST_F(EmulatedLinkTest, LossDropsPacketsButEveryByteArrives) {
    const std::string content = peers::PatternBytes(7, 2 << 20);
    nginx->PutFile("lossy.bin", content);
    ASSERT_TRUE(link->SetLoss(20)) << link->Error();
    const std::string saved = out.File("lossy.bin");
    ASSERT_EQ(RunInClient(
                  {"curl", "-q", "-s", "-S", "-f", "--noproxy", "*", "-o", saved, nginx->HttpsUrl("/files/lossy.bin")}),
        "");
    EXPECT_TRUE(ReadAll(saved) == content);
    // The rule counts what it dropped: "counter packets N bytes M drop".
    const peers::RunResult rules = peers::Run(link->InClient({"nft", "list", "ruleset"}));
    const std::size_t at = rules.output.find("counter packets ");
    ASSERT_NE(at, std::string::npos) << rules.output;
    // The 18 characters are the 16 of "counter packets " plus a zero and a space, so they match a
    // count of exactly 0; a count of 37 gives "counter packets 37" and passes.
    EXPECT_NE(rules.output.substr(at, 18), "counter packets 0 ") << rules.output;
}

// Nothing of a link outlives it: not when it is destroyed, and not when its process was
// killed before it could be (the next link removes those namespaces).
TEST(EmulatedLinkTeardown, NamespacesGoWithTheLinkAndWithADeadOwner) {
    if (const std::string why = EmulatedLink::Unavailable(); !why.empty()) {
        GTEST_SKIP() << "no emulated link here: " << why;
    }
    // A process that has already ended supplies the process id of an owner that is gone, for use
    // in the abandoned namespace's name.
    peers::ChildLaunch launch;
    launch.argv = {"true"};
    peers::ChildProcess gone(launch);
    ASSERT_TRUE(gone.Ok()) << gone.Error();
    ASSERT_TRUE(gone.Wait(std::chrono::seconds(10)).has_value());
    const std::string abandoned = "tolvarn-link-" + std::to_string(gone.Pid()) + "-0-server";
    ASSERT_EQ(peers::Run({"ip", "netns", "add", abandoned}).exitCode, 0);
    // From here on the destructor runs on every way out of the test, also when an ASSERT returns
    // early. If the namespace is still there it is deleted and the test fails; if the new link
    // removed it, nothing happens.
    const struct Sweep {
        std::string name;
        ~Sweep() {
            if (Exists("/run/netns/" + name)) {
                peers::Run({"ip", "netns", "del", name});
                ADD_FAILURE() << name << " was left behind";
            }
        }
    } sweep{abandoned};

    std::vector<std::string> names;
    {
        // Building this link must remove the abandoned namespace. Leaving the block destroys the
        // link, and names is declared outside so that its namespaces can still be looked up
        // afterwards.
        const EmulatedLink link(kShortLink);
        ASSERT_TRUE(link.Ok()) << link.Error();
        names = {link.ServerNamespace(), link.ClientNamespace()};
        for (const std::string& name : names) {
            EXPECT_TRUE(Exists("/run/netns/" + name)) << name;
        }
        EXPECT_FALSE(Exists("/run/netns/" + abandoned));
    }
    const peers::RunResult list = peers::Run({"ip", "netns", "list"});
    for (const std::string& name : names) {
        EXPECT_EQ(list.output.find(name), std::string::npos) << list.output;
    }
}

}  // namespace
