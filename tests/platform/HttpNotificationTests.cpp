// Status notifications: which come, in what order, with what information and context.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "peers/Nginx.h"

using namespace httptest;

namespace {

// Record, set as the status callback, turns each notification into one value and appends it to the
// global g_seen. A test drives its requests, takes the list with TakeSeen and compares it whole
// with an expected one, so a missing, extra or swapped notification fails it. The list outlives a
// single test, so the fixture empties it first. Handles have to be closed before the list is
// taken, or their closing would go unseen.
struct Notification {
    DWORD_PTR context;
    DWORD status;
    std::string text;  // the information as text, for the notifications that carry one
    HINTERNET handle;  // of HANDLE_CREATED and HANDLE_CLOSING
    bool operator==(const Notification&) const = default;
};

// Held for both the append in Record and the swap in TakeSeen, so a callback on another thread
// cannot change the list while it is taken.
std::mutex g_mutex;
std::vector<Notification> g_seen;

// Decides whether Record may read the information as a wide string. For other statuses the pointer
// may be something else, so text stays empty.
bool CarriesText(DWORD status) {
    return status == WINHTTP_CALLBACK_STATUS_RESOLVING_NAME || status == WINHTTP_CALLBACK_STATUS_NAME_RESOLVED ||
           status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER ||
           status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER || status == WINHTTP_CALLBACK_STATUS_REDIRECT;
}

void Record(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    // Empty text and a null handle are what the expected entries hold for statuses that carry
    // neither.
    Notification seen{context, status, {}, nullptr};
    if (CarriesText(status)) {
        const auto* text = static_cast<const wchar_t*>(information);
        // Zero-terminated, the length in characters.
        EXPECT_EQ(text[length], L'\0');
        // Built from the length, not from the terminator, so a wrong length also shows up as wrong
        // text.
        seen.text = platform::Utf8FromWide(std::wstring(text, length));
    }
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CREATED || status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        EXPECT_EQ(length, sizeof(HINTERNET));
        // The information points to the handle and is not the handle itself, hence the
        // dereference.
        seen.handle = *static_cast<HINTERNET*>(information);
    }
    std::lock_guard lock(g_mutex);
    g_seen.push_back(seen);
}

std::vector<Notification> TakeSeen() {
    std::lock_guard lock(g_mutex);
    // Leaves an empty list behind, so the next call returns only what came since.
    return std::exchange(g_seen, {});
}

class HttpNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Ok()) << m_nginx.Error();
        TakeSeen();
    }

    peers::Nginx m_nginx;
};

TEST_F(HttpNotifications, OneRequestReportsEachStepInOrder) {
    Exchange exchange = Open(m_nginx.HttpUrl("/redirect/1"));
    const HINTERNET request = exchange.Request();
    ASSERT_EQ(WinHttpSetStatusCallback(request, Record, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0), nullptr);
    // A value that must not show up: the send below replaces 7 by 42, and each expected entry has
    // 42.
    DWORD_PTR context = 7;
    ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context));
    // The context given with the send is the one handed back from then on.
    ASSERT_TRUE(WinHttpSendRequest(request, L"", 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 42));
    ASSERT_EQ(Receive(request), 0u);
    ASSERT_EQ(ReadBody(request).bytes.size(), 4096u);
    // Released first, so the handle is closed once and here, before TakeSeen. The copy in request
    // then serves only as a value to compare.
    WinHttpCloseHandle(exchange.request.release());

    const std::string address = "127.0.0.1";
    const std::string redirected = m_nginx.HttpUrl("/files/redirected.bin");
    std::vector<Notification> expected = {
        {42, WINHTTP_CALLBACK_STATUS_RESOLVING_NAME, address, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_NAME_RESOLVED, address, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER, address, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER, address, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_REQUEST_SENT, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_REDIRECT, redirected, nullptr},
        // The same connection serves the redirected request: no new connection steps.
        {42, WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_REQUEST_SENT, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED, {}, nullptr},
        {42, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, {}, request},
    };
    EXPECT_EQ(TakeSeen(), expected);
}

TEST_F(HttpNotifications, NewHandlesTakeTheirParentsCallbackAndOnlyRegisteredStatusesCome) {
    const Handle session(WinHttpOpen(L"agent", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    // Set on the session before its children exist, so they can inherit it. HANDLE_CLOSING is not
    // in the mask, so the closes below must add nothing.
    ASSERT_EQ(WinHttpSetStatusCallback(
                  session.get(), Record, WINHTTP_CALLBACK_STATUS_HANDLE_CREATED | WINHTTP_CALLBACK_STATUS_REDIRECT, 0),
        nullptr);
    DWORD_PTR context = 5;
    ASSERT_TRUE(WinHttpSetOption(session.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context));
    Handle connection(WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(m_nginx.HttpPort()), 0));
    Handle request(WinHttpOpenRequest(
        connection.get(), L"GET", L"/redirect/1", nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    ASSERT_NE(request, nullptr);
    // Kept as plain values because both owners are reset before the comparison.
    const HINTERNET connectionHandle = connection.get();
    const HINTERNET requestHandle = request.get();
    // Repeats the 5, since the context given with a send takes the place of the one set before.
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 5));
    ASSERT_EQ(Receive(request.get()), 0u);
    request.reset();
    connection.reset();

    const std::vector<Notification> expected = {
        {5, WINHTTP_CALLBACK_STATUS_HANDLE_CREATED, {}, connectionHandle},
        {5, WINHTTP_CALLBACK_STATUS_HANDLE_CREATED, {}, requestHandle},
        {5, WINHTTP_CALLBACK_STATUS_REDIRECT, m_nginx.HttpUrl("/files/redirected.bin"), nullptr},
    };
    EXPECT_EQ(TakeSeen(), expected);
}

}  // namespace
