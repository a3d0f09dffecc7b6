// A close from another thread ends a call blocked on the request, long before the
// client's own 30-second silence limit could.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "peers/FaultServer.h"
#include "peers/FullBacklog.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

using namespace httptest;
using namespace std::chrono_literals;

namespace {

// Far below the silence limit, so only the close can have ended the call.
constexpr auto kPrompt = 10s;

class HttpCancel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_faults.Ok()) << m_faults.Error(); }

    peers::FaultServer m_faults;
};

std::atomic<HINTERNET> g_closeOnRedirect{nullptr};

// Closes the request from another thread while the receive that delivers this is still
// running, then waits for the close to be done.
void CloseOnRedirect(HINTERNET, DWORD_PTR, DWORD status, LPVOID, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT) return;
    std::thread closer([] { WinHttpCloseHandle(g_closeOnRedirect.load()); });
    closer.join();
}

TEST_F(HttpCancel, ACloseEndsABlockedSend) {
    const peers::FullBacklog unanswered;
    ASSERT_TRUE(unanswered.Ok()) << unanswered.Error();
    Exchange exchange = Open("http://127.0.0.1:" + std::to_string(unanswered.Port()) + "/file");
    const HINTERNET request = exchange.request.release();

    // The send waits for an answer to its SYN, which never comes.
    auto send = std::async(std::launch::async, [request] { return Send(request); });
    ASSERT_EQ(send.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(WinHttpCloseHandle(request));
    ASSERT_EQ(send.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(send.get(), ERROR_WINHTTP_OPERATION_CANCELLED);
}

TEST_F(HttpCancel, ACloseEndsABlockedReceive) {
    // The redirect waits until the send is over, so it reaches the client inside the receive
    // even when a loaded machine would let the send read it already.
    std::promise<void> sent;
    std::shared_future<void> sendOver = sent.get_future().share();
    m_faults.Route("/moved", [sendOver](peers::Connection& connection) {
        sendOver.wait_for(kPrompt);
        connection.Respond(302, {{"Location", "/stall"}});
    });
    m_faults.Route("/stall", [](peers::Connection& connection) { connection.StallUntilStopped(); });
    Exchange exchange = Open(m_faults.Url("/moved"));
    ASSERT_EQ(WinHttpSetStatusCallback(exchange.Request(), CloseOnRedirect, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0),
        nullptr);
    ASSERT_EQ(Send(exchange.Request()), 0u);
    const HINTERNET request = exchange.request.release();
    g_closeOnRedirect = request;
    sent.set_value();

    // The redirect is announced inside the receive, which then waits on the stalled server.
    auto receive = std::async(std::launch::async, [request] { return Receive(request); });
    ASSERT_EQ(receive.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(receive.get(), ERROR_WINHTTP_OPERATION_CANCELLED);
    EXPECT_EQ(Receive(request), ERROR_INVALID_HANDLE);
}

TEST_F(HttpCancel, ACloseEndsABlockedRead) {
    m_faults.Route("/trickle", [](peers::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
        connection.StallUntilStopped();
    });
    Exchange exchange = Open(m_faults.Url("/trickle"));
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    const HINTERNET request = exchange.request.release();

    std::atomic<bool> firstReadDone{false};
    auto reader = std::async(std::launch::async, [request, &firstReadDone] {
        char buffer[64];
        DWORD got = 0;
        const DWORD first = Outcome(WinHttpReadData(request, buffer, sizeof buffer, &got));
        firstReadDone = true;
        if (first != 0 || got != 10) return first != 0 ? first : DWORD{1};
        return Outcome(WinHttpReadData(request, buffer, sizeof buffer, &got));
    });
    // The second read blocks at once: nothing more comes.
    for (int i = 0; i < 1000 && !firstReadDone; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(WinHttpCloseHandle(request));
    ASSERT_EQ(reader.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(reader.get(), ERROR_WINHTTP_OPERATION_CANCELLED);
}

TEST_F(HttpCancel, ClosingSessionAndConnectionLeavesTheRequestWorking) {
    m_faults.Route("/ok", [](peers::Connection& connection) { connection.Respond(200, {}, "fine"); });
    Exchange exchange = Open(m_faults.Url("/ok"));
    exchange.connection.reset();
    exchange.session.reset();
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(ReadBody(exchange.Request()).bytes, "fine");
}

}  // namespace
