// corvan end to end: what it makes of names and texts that come from a URL or a server.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/TempDir.h"

#include <gtest/gtest.h>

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

    peers::FaultServer server;
    peers::TempDir dir;
};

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

}  // namespace
