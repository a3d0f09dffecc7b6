/*
 * Drives a scriptable HTTP server with curl to show that it routes, records, holds and breaks
 * connections exactly as told. Each test starts its own server, registers handlers by path, sends
 * requests and compares what curl saw with what the server counted or recorded. Handlers run
 * concurrently with the test, which is why one can stall while the test goes on, and why a result
 * passed out of a handler is atomic.
 */
#include "CurlClient.h"
#include "peers/FaultServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

void Answer(peers::Connection& c, const std::string& text) { c.Respond(200, {{"Content-Type", "text/plain"}}, text); }

TEST(FaultServer, RoutesByExactPathOrLongestFolder) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/x", [](peers::Connection& c) { Answer(c, "exact"); });
    server.Route("/dir/", [](peers::Connection& c) { Answer(c, "dir"); });
    server.Route("/dir/deeper/", [](peers::Connection& c) { Answer(c, "deeper"); });
    // A route without a trailing slash matches that path only, with the query left out. One with a
    // slash covers everything below it, and the longest wins: /dir/deeper/b?c fits both folders
    // and gets "deeper". /dir itself lacks the slash and matches neither.
    const struct {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/x", 200, "exact"},
        {"/x?q=1", 200, "exact"},
        {"/x/", 404, "no route\n"},
        {"/xy", 404, "no route\n"},
        {"/dir/a", 200, "dir"},
        {"/dir/", 200, "dir"},
        {"/dir", 404, "no route\n"},
        {"/dir/deeper/b?c", 200, "deeper"},
        {"/other", 404, "no route\n"},
    };
    for (const auto& c : cases) {
        const CurlResult r = Curl({server.Url(c.path)});
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
}

TEST(FaultServer, RecordsEachRequestAsSent) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/post", [](peers::Connection& c) { Answer(c, c.Request().body); });
    const CurlResult r = Curl({"--data-binary", "a=1&b=2", "-H", "X-Twice: one", "-H", "x-twice: two", "-H",
        "Referer: http://ref.example/", server.Url("/post?k=v")});
    EXPECT_EQ(r.body, "a=1&b=2");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const peers::HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/post?k=v");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body, "a=1&b=2");
    // The two X-Twice lines differ in case yet are joined in the order sent, and the lookup
    // ignores case as well. The map itself is keyed by lower-case names, as the at() call below
    // relies on.
    EXPECT_EQ(request.Header("X-TWICE"), "one, two");
    EXPECT_EQ(request.headers.at("referer"), "http://ref.example/");
    EXPECT_TRUE(request.HasHeader("Host"));
    // Header() gives an empty string for a missing header, so only HasHeader() tells missing from
    // empty.
    EXPECT_FALSE(request.HasHeader("Range"));
    EXPECT_EQ(request.Header("Range"), "");
}

TEST(FaultServer, KeepsConnectionsOpenUntilAHandlerCloses) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/keep", [](peers::Connection& c) { Answer(c, "k"); });
    server.Route("/close", [](peers::Connection& c) {
        Answer(c, "c");
        c.Close();
    });
    peers::TempDir dir;
    // The first body goes to the helper's file, each later one to its own.
    const auto fetchTwice = [&](const std::string& path) {
        // Both URLs go to a single curl process, since a connection can be reused only within one.
        const CurlResult r = Curl({server.Url(path), "-o", dir.File(path.substr(1)), server.Url(path)});
        return r.body + ReadWholeFile(dir.File(path.substr(1)));
    };
    EXPECT_EQ(fetchTwice("/keep"), "kk");
    EXPECT_EQ(server.ConnectionCount(), 1U);
    EXPECT_EQ(fetchTwice("/close"), "cc");
    // The count is a running total: one connection served both /keep requests, and /close needed
    // one for each, so 1 + 2 = 3.
    EXPECT_EQ(server.ConnectionCount(), 3U);
}

TEST(FaultServer, BrokenAnswersReachTheClientAsSuch) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/cut", [](peers::Connection& c) {
        // The header promises 100 bytes and 60 follow, so the close leaves the client 40 short.
        c.Respond(200, {{"Content-Length", "100"}}, std::string(60, 'x'));
        c.Close();
    });
    server.Route("/cut-chunked", [](peers::Connection& c) {
        // The final zero-length chunk is missing, which is how a client can tell this body was
        // cut.
        c.Respond(200, {{"Transfer-Encoding", "chunked"}}, "5\r\nhello\r\n");
        c.Close();
    });
    server.Route("/reset", [](peers::Connection& c) {
        // Three of 100 bytes arrive and then the connection is reset, which curl reports as a
        // receive error, not as a short body.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        c.Reset();
    });
    server.Route("/raw", [](peers::Connection& c) {
        c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/9\r\nContent-Length: 2\r\n\r\nok");
    });
    const struct {
        const char* path;
        int curlExit;  // 18 partial file, 56 receive failure
    } cases[] = {{"/cut", 18}, {"/cut-chunked", 18}, {"/reset", 56}, {"/raw", 0}};
    for (const auto& c : cases) {
        const CurlResult r = Curl({server.Url(c.path)});
        EXPECT_EQ(r.exitCode, c.curlExit) << c.path << ": " << r.output;
    }
    EXPECT_EQ(Curl({server.Url("/raw")}).body, "ok");
}

TEST(FaultServer, StallsForADurationAndUntilItStops) {
    // Held by pointer so that the server can be destroyed in mid-test, while a client is still
    // waiting on it.
    auto server = std::make_unique<peers::FaultServer>();
    ASSERT_TRUE(server->Ok()) << server->Error();
    std::atomic<int> stallForResult{-1};
    server->Route("/pause", [&](peers::Connection& c) {
        stallForResult = c.StallFor(10ms) ? 1 : 0;
        Answer(c, "after pause");
    });
    server->Route("/stall", [](peers::Connection& c) {
        c.Respond(200, {{"Content-Length", "10"}}, "12345");
        c.StallUntilStopped();
    });
    EXPECT_EQ(Curl({server->Url("/pause")}).body, "after pause");
    EXPECT_EQ(stallForResult, 1);

    peers::TempDir dir;
    // Curl() returns only when curl has ended, so this client is started in the background
    // instead. The --noproxy option does here what the cleared proxy variables do there.
    peers::Process client(
        {"curl", "-q", "-sS", "--noproxy", "*", "-o", dir.File("body"), server->Url("/stall")}, {}, dir.File("log"));
    ASSERT_TRUE(client.Ok()) << client.Error();
    // The /pause request was recorded first, so the stalled one is the second. The wait lasts
    // about 10 seconds at most, 2000 rounds of 5 ms.
    for (int i = 0; i < 2000 && server->Requests().size() < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(server->Requests().size(), 2U);
    EXPECT_TRUE(client.Running()) << "the stalled answer ended by itself";
    server.reset();  // must unblock the stalled handler
    // Only 5 of the 10 promised bytes arrived, hence 18, curl's code for a partial file.
    EXPECT_EQ(client.Wait(20s), 18) << "curl did not see the connection end";
}

}  // namespace
