// corvan end to end: what it makes of names and texts that come from a URL or a server.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using clitest::Outcome;
using clitest::RunCorvan;

class CorvanNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ok()) << server.Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        server.Route("/names/", [](peers::Connection& connection) { connection.Respond(200, {}, "hello\n"); });
    }

    // The names of the files in the working directory.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    peers::FaultServer server;
    peers::TempDir dir;
};

bool HasControlCharacter(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) return true;
    }
    return false;
}

TEST_F(CorvanNames, ControlCharactersInTheUrlStayEncodedInTheNameAndEscapedInEveryLine) {
    const Outcome outcome = RunCorvan({server.Url("/names/a%1B%5B31mb%0A%07.txt")}, dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"a%1B[31mb%0A%07.txt"});
    EXPECT_EQ(ReadWholeFile(dir.File("a%1B[31mb%0A%07.txt")), "hello\n");
    EXPECT_FALSE(HasControlCharacter(outcome.err)) << outcome.err;
}

TEST_F(CorvanNames, ErrorAndSummaryLinesShowControlCharactersInANameEscaped) {
    const std::string name = "x\x1B]0;owned\x07\x7F.txt";
    const std::string shown = "x\\x1b]0;owned\\x07\\x7f.txt";
    const Outcome saved = RunCorvan({"-o", name, server.Url("/names/a.txt")}, dir.Path());
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(ReadWholeFile(dir.File(name)), "hello\n");
    EXPECT_NE(saved.err.find("Downloaded '" + shown + "'"), std::string::npos) << saved.err;
    EXPECT_FALSE(HasControlCharacter(saved.err)) << saved.err;

    const Outcome refused = RunCorvan({"-o", name, server.Url("/names/a.txt")}, dir.Path());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("corvan: '" + shown + "' exists"), std::string::npos) << refused.err;
    EXPECT_FALSE(HasControlCharacter(refused.err)) << refused.err;
}

TEST_F(CorvanNames, ARedirectsCredentialsAreBlankedOnItsStatusLine) {
    const std::string location = "http://alice:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/names/r.txt";
    server.Route("/to-credentials", [location](peers::Connection& connection) {
        connection.Respond(302, {{"Location", location}});
    });
    const Outcome outcome = RunCorvan({server.Url("/to-credentials"), dir.File("out.txt")}, dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(ReadWholeFile(dir.File("out.txt")), "hello\n");
    EXPECT_NE(
        outcome.err.find("Redirecting to http://***@127.0.0.1:" + std::to_string(server.Port()) + "/names/r.txt\n"),
        std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("alice"), std::string::npos) << outcome.err;
}

// A scheme and a colon that no port follows name that scheme: refused as ftp:// is, with no
// request, never read as a user name in front of a host.
TEST_F(CorvanNames, ATextThatNamesASchemeWithoutSlashesIsRefusedLikeAnyOtherScheme) {
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> urls = {"ftp://127.0.0.1:" + port + "/names/a.txt",
        "mailto:x@127.0.0.1:" + port + "/names/a.txt", "data:,hello", "javascript:alert(1)"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const Outcome outcome = RunCorvan({url, dir.File("out.txt")}, dir.Path());
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("The URL does not use a supported scheme"), std::string::npos) << outcome.err;
        EXPECT_FALSE(PathExists(dir.File("out.txt")));
    }
    EXPECT_TRUE(server.Requests().empty());

    const Outcome hostAndPort = RunCorvan({"localhost:" + port + "/names/b.txt"}, dir.Path());
    EXPECT_EQ(hostAndPort.exitCode, 0) << hostAndPort.err;
    EXPECT_EQ(ReadWholeFile(dir.File("b.txt")), "hello\n");
}

// Failures whose report says what happened, not only what kind of thing failed.
TEST_F(CorvanNames, ReportsNameTheRedirectLimitAndTheUnreadableTrustFile) {
    server.Route("/loop", [](peers::Connection& connection) { connection.Respond(302, {{"Location", "/loop"}}); });
    const Outcome loop = RunCorvan({server.Url("/loop"), dir.File("loop.txt")}, dir.Path());
    EXPECT_EQ(loop.exitCode, 1) << loop.err;
    EXPECT_NE(loop.err.find("The redirection failed: too many redirects (10)\n"), std::string::npos) << loop.err;
    EXPECT_FALSE(PathExists(dir.File("loop.txt")));

    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("a.bin", "data");
    const std::string notPem = dir.File("authorities.der");
    ASSERT_TRUE(WriteWholeFile(notPem, std::string("\x30\x82\x01\x0a", 4)));
    const Outcome trust = RunCorvan(
        {"--cacert", notPem, nginx.HttpsUrl(peers::Tls::Good, "/files/a.bin"), dir.File("a.bin")}, dir.Path());
    EXPECT_EQ(trust.exitCode, 1) << trust.err;
    EXPECT_NE(trust.err.find("cannot be read as PEM certificates: '" + notPem + "'\n"), std::string::npos) << trust.err;
    EXPECT_EQ(trust.err.find("SSL_CERT_FILE"), std::string::npos) << trust.err;
}

// A method that is no token would be refused by the HTTP layer after the target was
// prepared; it is a usage error before anything is done.
TEST_F(CorvanNames, AMethodThatIsNoTokenIsAUsageError) {
    for (const char* verb : {"GE T", "GET/1", "\"GET\""}) {
        SCOPED_TRACE(verb);
        const Outcome outcome = RunCorvan({"-X", verb, server.Url("/names/a.txt")}, dir.Path());
        EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("corvan: '" + std::string(verb) + "' is not a request method", 0), 0U)
            << outcome.err;
        EXPECT_FALSE(PathExists(dir.File("a.txt")));
    }
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
