// Requests against a real nginx and against our fault server: bodies, ranges, redirects,
// broken responses, header queries and refused header texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Process.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

using namespace httptest;

namespace {

// Each test starts its own nginx and fault server, so the request logs that tests count or expect
// to be empty hold only their own traffic.
class HttpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // Both servers are started as members before SetUp runs; here their outcome is only
        // checked, and a failure keeps the test body from running.
        ASSERT_TRUE(m_nginx.Ok()) << m_nginx.Error();
        ASSERT_TRUE(m_faults.Ok()) << m_faults.Error();
    }

    peers::Nginx m_nginx;
    peers::FaultServer m_faults;
};

TEST_F(HttpTransfer, WholeFileArrivesByteForByteThroughSmallReads) {
    // Larger than the client's body buffer, read in an odd size, so the transfer pauses
    // and resumes many times and every boundary is crossed.
    constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 17;
    // 3 * 1,048,576 + 17 is 3,145,745 bytes, so reads of 1000 cannot divide the body evenly: 3145
    // full ones would leave 745 bytes.
    m_nginx.PutFile("big.bin", kSize);
    const Exchange exchange = Open(m_nginx.HttpUrl("/files/big.bin"));
    ASSERT_EQ(Fetch(exchange.Request()), 0u);

    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_EQ(HeaderText(exchange.Request(), WINHTTP_QUERY_CONTENT_LENGTH), std::to_string(kSize));
    const Body body = ReadBody(exchange.Request(), 1000);
    EXPECT_EQ(body.error, 0u);
    // The size is asserted first, so a short or long body is reported as a number and not just as
    // unequal bytes.
    ASSERT_EQ(body.bytes.size(), kSize);
    EXPECT_TRUE(body.bytes == peers::PatternBytes(0, kSize));
}

// The resident size of this process in bytes, from the kernel's status lines.
std::uint64_t ResidentBytes() {
    // If the file cannot be opened, the loop does not run and the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The text after the six characters of "VmRSS:" is padding, a number and a unit. stoull
        // skips the padding and stops at the unit, and the kernel counts in KiB: "2048 kB" becomes
        // 2,097,152.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// A gibibyte streams through the client's bounded buffer: every byte in place, whatever
// the read size, and the process does not grow with the body.
TEST_F(HttpTransfer, AGibibyteArrivesByteForByteInConstantMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a minute of instrumented copying that races nothing the other tests miss";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // A constant instead of a second #if around the check, so that the transfer itself still runs
    // and is compared in this build.
    constexpr bool kMeasuresMemory = false;  // freed blocks wait in the sanitizer's quarantine
#else
    constexpr bool kMeasuresMemory = true;
#endif
    constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
    // 32 MiB leaves room for the allocator and the client's buffers, yet is a thirty-second of the
    // body, so a client that collects the body goes far beyond it.
    constexpr std::uint64_t kAllowedGrowth = 32 * 1024 * 1024;
    m_nginx.PutFile("gib.bin", kSize);
    // The small size takes at least 1,048,576 reads and the large one at least 16,384.
    for (const DWORD readSize : {DWORD{1024}, DWORD{64 * 1024}}) {
        SCOPED_TRACE(readSize);
        const Exchange exchange = Open(m_nginx.HttpUrl("/files/gib.bin"));
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        ASSERT_EQ(StatusOf(exchange.Request()), 200u);

        // Taken once the headers are in, so that connecting and starting the response do not count
        // as growth.
        const std::uint64_t residentBefore = ResidentBytes();
        std::uint64_t residentPeak = residentBefore;
        std::vector<char> buffer(readSize);
        std::vector<char> expected(readSize);
        std::uint64_t received = 0;
        // kSize stands for "no wrong read so far", since a read within the body starts below it.
        std::uint64_t firstWrongOffset = kSize;
        // Any value but 0 lets the loop start; a successful read of 0 bytes is the end of the
        // body.
        DWORD got = 1;
        // The bound ends the loop if the body runs past its size; the count check after it then
        // fails.
        while (got != 0 && received <= kSize) {
            ASSERT_TRUE(WinHttpReadData(exchange.Request(), buffer.data(), readSize, &got)) << GetLastError();
            // Only the bytes just received are generated for comparison, from their offset in the
            // file, so the test never holds the whole body and does not disturb its own
            // measurement. A read may return fewer bytes than asked for.
            peers::FillPattern(received, std::span<char>(expected.data(), got));
            // Only the first mismatch is kept, since later ones often follow from it.
            if (firstWrongOffset == kSize && std::memcmp(buffer.data(), expected.data(), got) != 0) {
                firstWrongOffset = received;
            }
            received += got;
            // True when the last read reached or crossed a multiple of 64 MiB, which makes 16
            // samples per gibibyte instead of one per read. With received at 67,109,000 and got at
            // 500 the remainder is 136, so this read crossed the mark. The final read of 0 bytes
            // does not sample.
            if (received % (std::uint64_t{64} << 20) < got) residentPeak = std::max(residentPeak, ResidentBytes());
        }
        EXPECT_EQ(received, kSize);
        EXPECT_EQ(firstWrongOffset, kSize) << "the first wrong read starts at this offset";
        if (kMeasuresMemory) {
            // The peak starts at the first value and only rises, so this unsigned difference
            // cannot wrap.
            EXPECT_LT(residentPeak - residentBefore, kAllowedGrowth);
        }
    }
}

TEST_F(HttpTransfer, RangeRequestGetsTheRestOfTheFile) {
    m_nginx.PutFile("range.bin", 100'000);
    const Exchange exchange = Open(m_nginx.HttpUrl("/files/range.bin"));
    // An open range runs to the end of the file: 100,000 bytes less the first 60,000 leave 40,000,
    // the last at offset 99,999.
    ASSERT_EQ(Fetch(exchange.Request(), L"Range: bytes=60000-\r\n"), 0u);

    EXPECT_EQ(StatusOf(exchange.Request()), 206u);
    EXPECT_EQ(HeaderText(exchange.Request(), WINHTTP_QUERY_CUSTOM, L"Content-Range"), "bytes 60000-99999/100000");
    EXPECT_EQ(HeaderText(exchange.Request(), WINHTTP_QUERY_CONTENT_LENGTH), "40000");
    const Body body = ReadBody(exchange.Request());
    EXPECT_EQ(body.error, 0u);
    // The expected pattern starts at 60,000, so a body sent from the start of the file fails even
    // if its length is right.
    EXPECT_TRUE(body.bytes == peers::PatternBytes(60'000, 40'000));
}

TEST_F(HttpTransfer, HeadAnswersWithoutABody) {
    m_nginx.PutFile("head.bin", 5000);
    RequestOptions options;
    options.verb = L"HEAD";
    const Exchange exchange = Open(m_nginx.HttpUrl("/files/head.bin"), options);
    ASSERT_EQ(Fetch(exchange.Request()), 0u);

    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    // The length is that of the body a GET would bring. The client must not wait for those 5000
    // bytes or take their absence for a transfer cut short.
    EXPECT_EQ(HeaderText(exchange.Request(), WINHTTP_QUERY_CONTENT_LENGTH), "5000");
    const Body body = ReadBody(exchange.Request());
    EXPECT_EQ(body.error, 0u);
    EXPECT_TRUE(body.bytes.empty());
}

struct RedirectCase {
    const char* path;
    // Sets WINHTTP_DISABLE_REDIRECTS before the send, so the redirect response itself is the
    // answer.
    bool disabled;
    DWORD failure;  // of the receive; 0 when it succeeds
    // Of the last response received; not checked when the receive fails.
    DWORD status;
};

// The limit's detail belongs to the failure that reached it, never to a later one.
TEST_F(HttpTransfer, ARedirectLoopSaysItReachedTheLimitAndARefusedRedirectDoesNot) {
    // The route points to itself, so only the client's limit ends the chain.
    m_faults.Route("/loop", [](peers::Connection& connection) { connection.Respond(302, {{"Location", "/loop"}}); });
    // Refused for its target at the first hop, with the same error code as the loop but without
    // reaching the limit.
    m_faults.Route("/to-ftp", [](peers::Connection& connection) {
        connection.Respond(302, {{"Location", "ftp://127.0.0.1/x"}});
    });
    // The loop comes first on purpose: if its detail stuck, the second text would end in "too many
    // redirects (10)" as well.
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/loop", "The redirection failed: too many redirects (10)"},
        {"/to-ftp", "The redirection failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Exchange exchange = Open(m_faults.Url(c.path));
        EXPECT_EQ(Fetch(exchange.Request()), ERROR_WINHTTP_REDIRECT_FAILED);
        EXPECT_EQ(platform::ErrorMessageText(GetLastError()), c.text);
    }
    // The same code set by hand, with no failed request behind it, must give the plain text. The
    // detail is thus not derived from the number alone.
    SetLastError(ERROR_WINHTTP_REDIRECT_FAILED);
    EXPECT_EQ(platform::ErrorMessageText(ERROR_WINHTTP_REDIRECT_FAILED), "The redirection failed");
}

TEST_F(HttpTransfer, RedirectsAreFollowedUpToTenHopsUnlessDisabled) {
    // 10 and 11 hops stand on either side of the limit. With redirects disabled even a short chain
    // stops at its first 302.
    const RedirectCase cases[] = {
        {"/redirect/3", false, 0, 200},
        {"/redirect/10", false, 0, 200},
        {"/redirect/11", false, ERROR_WINHTTP_REDIRECT_FAILED, 0},
        {"/redirect/3", true, 0, 302},
        {"/status/307", false, 0, 200},
    };
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.disabled ? " disabled" : ""));
        const Exchange exchange = Open(m_nginx.HttpUrl(c.path));
        if (c.disabled) {
            // Set before the send, since the redirects are followed while the response is
            // received.
            DWORD feature = WINHTTP_DISABLE_REDIRECTS;
            ASSERT_TRUE(WinHttpSetOption(exchange.Request(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature));
        }
        // Asserted for the failing case too: the first request goes out well, and only the receive
        // finds too many hops.
        ASSERT_EQ(Send(exchange.Request()), 0u);
        EXPECT_EQ(Receive(exchange.Request()), c.failure);
        if (c.failure != 0) {
            EXPECT_EQ(platform::ErrorMessageText(GetLastError()), "The redirection failed: too many redirects (10)");
            continue;
        }
        EXPECT_EQ(StatusOf(exchange.Request()), c.status);
        const Body body = ReadBody(exchange.Request());
        EXPECT_EQ(body.error, 0u);
        if (c.status == 200) {
            // The redirects end at a file of 4096 pattern bytes, so this also shows that the body
            // is the target's and not that of a redirect response.
            EXPECT_TRUE(body.bytes == peers::PatternBytes(0, 4096));
        } else {
            // A caller that disables redirects needs the target to follow it by itself.
            EXPECT_NE(HeaderText(exchange.Request(), WINHTTP_QUERY_CUSTOM, L"Location"), std::nullopt);
        }
    }
}

TEST_F(HttpTransfer, CredentialsDoNotFollowARedirectToAnotherHost) {
    m_nginx.PutFile("cross.bin", 1000);
    const Exchange exchange = Open(m_nginx.HttpUrl("/cross/cross.bin"));
    // The credentials are meant for the first host only. Both names lead to the same nginx, so one
    // log shows what each hop carried.
    ASSERT_TRUE(WinHttpSetCredentials(
        exchange.Request(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, L"alice", L"secret", nullptr));
    ASSERT_EQ(Fetch(exchange.Request()), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 200u);
    EXPECT_EQ(ReadBody(exchange.Request()).bytes.size(), 1000u);

    const std::vector<peers::AccessEntry> accesses = m_nginx.Accesses();
    // Asserted before the entries are indexed. Exactly two also means that there was no extra
    // round of refusal and retry with credentials.
    ASSERT_EQ(accesses.size(), 2u);
    EXPECT_EQ(accesses[0].uri, "/cross/cross.bin");
    EXPECT_TRUE(accesses[0].authorization);  // Basic set before sending goes pre-emptively
    EXPECT_EQ(accesses[1].uri, "/files/cross.bin");
    EXPECT_TRUE(accesses[1].host.starts_with("localhost"));
    EXPECT_FALSE(accesses[1].authorization);
}

struct BodyEnd {
    const char* name;
    const char* raw;    // everything the server sends before it closes the connection
    const char* whole;  // the body when it ends well; null: the read fails
};

TEST_F(HttpTransfer, ABodyEndsAtItsLengthAndOneCutShortFailsTheReadInsteadOfEnding) {
    // Lengths of 11, 10 and 9 against the same ten bytes test the boundary from both sides. A
    // surplus byte is left out of the body and is no error, while a missing one is. A chunked body
    // has no length, so only its last chunk proves it complete.
    const BodyEnd cases[] = {
        {"shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", nullptr},
        {"one byte shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789", nullptr},
        {"exactly its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "0123456789"},
        {"one byte beyond its length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n0123456789", "012345678"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nzz\r\nmore\r\n",
            nullptr},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", nullptr},
    };
    for (const BodyEnd& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures its own copy, so it does not depend on the loop's variables.
        const std::string raw = c.raw;
        m_faults.Route("/broken", [raw](peers::Connection& connection) {
            connection.Send(raw);
            connection.Close();
        });
        const Exchange exchange = Open(m_faults.Url("/broken"));
        // The headers are complete in every case, so the fetch succeeds and the fault can only
        // show while the body is read.
        ASSERT_EQ(Fetch(exchange.Request()), 0u);
        EXPECT_EQ(StatusOf(exchange.Request()), 200u);
        // Reads of 4 bytes are smaller than the body, so good data may be handed out before the
        // failure is met.
        const Body body = ReadBody(exchange.Request(), 4);
        if (c.whole != nullptr) {
            EXPECT_EQ(body.error, 0u);
            EXPECT_EQ(body.bytes, c.whole);
        } else {
            EXPECT_EQ(body.error, ERROR_WINHTTP_CONNECTION_ERROR);
            // How much arrives before the error is left open; it may not be more than the ten
            // bytes the server sent.
            EXPECT_LE(body.bytes.size(), 10u);
        }
    }
}

TEST_F(HttpTransfer, AContentLengthThatCannotBeReadIsAnInvalidResponse) {
    // The boundary is the signed 64-bit maximum. The larger values would turn into something
    // plausible if they overflowed: 2^64 would wrap to 0 and look like an empty body, and 2^64 - 1
    // would read as -1.
    const struct {
        const char* length;
        DWORD receiveError;  // 0: the answer comes, and its body is cut short
    } cases[] = {
        {"abc", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"9223372036854775807", 0},  // 2^63 - 1, the largest length a transfer can count
        {"9223372036854775808", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"18446744073709551615", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},  // 2^64 - 1
        {"18446744073709551616", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},  // 2^64
        {"100000000000000000000000", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Five bytes follow whatever length is named, so the one accepted length always ends in a
        // body cut short.
        const std::string raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.length + "\r\n\r\nhello";
        m_faults.Route("/length", [raw](peers::Connection& connection) {
            connection.Send(raw);
            connection.Close();
        });
        const Exchange exchange = Open(m_faults.Url("/length"));
        // The request itself is fine; the bad length is found only when the response is read.
        ASSERT_EQ(Send(exchange.Request()), 0u);
        EXPECT_EQ(Receive(exchange.Request()), c.receiveError);
        if (c.receiveError == 0) {
            EXPECT_EQ(ReadBody(exchange.Request()).error, ERROR_WINHTTP_CONNECTION_ERROR);
        }
    }
}

TEST_F(HttpTransfer, AnAnswerThatIsNotHttpIsTheServersInvalidResponse) {
    const struct {
        const char* name;
        // A std::string because the last case is built at run time, with a header value of 307,200
        // bytes.
        std::string raw;
    } cases[] = {
        {"no status line (HTTP/0.9)", "just some bytes\r\n"},
        {"junk status line", "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
        {"header larger than any client takes",
            "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1024, 'a') + "\r\nContent-Length: 2\r\n\r\nok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = c.raw;
        m_faults.Route("/not-http", [raw](peers::Connection& connection) {
            connection.Send(raw);
            connection.Close();
        });
        const Exchange exchange = Open(m_faults.Url("/not-http"));
        // The server was reached and did answer, so this must not be reported as a failed
        // connection.
        EXPECT_EQ(Fetch(exchange.Request()), ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    }
}

TEST_F(HttpTransfer, TlsToAPlainPortIsASecureChannelError) {
    // The port speaks plain HTTP, so the handshake ends before any certificate is seen; hence the
    // channel error and none of the certificate errors.
    const Exchange exchange = Open("https://127.0.0.1:" + std::to_string(m_nginx.HttpPort()) + "/files/x");
    EXPECT_EQ(Fetch(exchange.Request()), ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
}

TEST_F(HttpTransfer, ARefusedPortFailsTheSend) {
    const int port = peers::FreePort();
    // A port that is not positive means that none was found, and there is nothing to test with.
    ASSERT_GT(port, 0);
    const Exchange exchange = Open("http://127.0.0.1:" + std::to_string(port) + "/files/none");
    EXPECT_EQ(Send(exchange.Request()), ERROR_WINHTTP_CANNOT_CONNECT);
    // A receive after the failed send repeats the cause of that failure instead of complaining
    // about the handle's state.
    EXPECT_EQ(Receive(exchange.Request()), ERROR_WINHTTP_CANNOT_CONNECT);
}

TEST_F(HttpTransfer, HeaderQueriesAnswerInTheFormAskedFor) {
    m_faults.Route("/headers", [](peers::Connection& connection) {
        connection.Respond(
            200, {{"X-Twice", "first"}, {"X-Twice", "second"}, {"Content-Type", "text/plain"}}, "0123456789");
    });
    const Exchange exchange = Open(m_faults.Url("/headers"));
    // A borrowed handle; the exchange keeps ownership and must outlive its use here.
    const HINTERNET request = exchange.Request();
    DWORD number = 0;
    DWORD size = sizeof number;
    // Nothing has been sent yet, so there are no headers to ask for. That is a wrong state and not
    // a missing header.
    EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
        WINHTTP_HEADER_NAME_BY_INDEX, &number, &size, WINHTTP_NO_HEADER_INDEX));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    ASSERT_EQ(Fetch(request), 0u);

    EXPECT_EQ(StatusOf(request), 200u);
    EXPECT_EQ(HeaderText(request, WINHTTP_QUERY_STATUS_CODE), "200");
    EXPECT_EQ(HeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH), "10");
    // The size goes in as the buffer's capacity and comes out as the length used or needed, so it
    // is set again before each query that follows.
    size = sizeof number;
    ASSERT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
        WINHTTP_HEADER_NAME_BY_INDEX, &number, &size, WINHTTP_NO_HEADER_INDEX));
    EXPECT_EQ(number, 10u);
    // Asked for in lower case though sent as "Content-Type": field names match without regard to
    // case.
    EXPECT_EQ(HeaderText(request, WINHTTP_QUERY_CUSTOM, L"content-type"), "text/plain");

    const std::optional<std::string> raw = HeaderText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->starts_with("HTTP/1.1 200 ")) << *raw;
    // Both X-Twice fields must stay separate lines in the raw text, not be merged or dropped.
    EXPECT_NE(raw->find("\r\nX-Twice: second\r\n"), std::string::npos) << *raw;
    EXPECT_TRUE(raw->ends_with("\r\n\r\n")) << *raw;

    // Repeated fields by index; the index moves on with each success.
    wchar_t text[32] = {};
    // The index counts from 0, so 1 asks for the second field.
    DWORD index = 1;
    size = sizeof text;
    ASSERT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, L"X-Twice", text, &size, &index));
    EXPECT_EQ(std::wstring(text), L"second");
    // On success the size leaves out the terminator: "second" has six characters.
    EXPECT_EQ(size, 6 * sizeof(wchar_t));
    EXPECT_EQ(index, 2u);
    size = sizeof text;
    // The index now stands at 2, past the last X-Twice, which is how a caller walking through
    // repeated fields learns that it is done.
    EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, L"X-Twice", text, &size, &index));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);

    // Too small: the size needed in bytes, the terminator included.
    size = 4 * sizeof(wchar_t);
    EXPECT_FALSE(
        WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, L"Content-Type", text, &size, WINHTTP_NO_HEADER_INDEX));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // "text/plain" has ten characters, and the terminator makes eleven.
    EXPECT_EQ(size, 11 * sizeof(wchar_t));
    // Two bytes cannot hold a DWORD; numbers follow the same rule as text and report the size
    // needed.
    size = 2;
    EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
        WINHTTP_HEADER_NAME_BY_INDEX, &number, &size, WINHTTP_NO_HEADER_INDEX));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, sizeof number);

    size = sizeof text;
    EXPECT_FALSE(
        WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, L"Content-Range", text, &size, WINHTTP_NO_HEADER_INDEX));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);
    // None of the queries, failed ones included, may use up or disturb the body.
    EXPECT_EQ(ReadBody(request).bytes, "0123456789");
}

TEST_F(HttpTransfer, RequestLineAndHeadersCarryTheSettings) {
    m_faults.Route("/echo", [](peers::Connection& connection) { connection.Respond(204); });
    RequestOptions options;
    options.version = L"HTTP/1.0";
    options.flags = WINHTTP_FLAG_REFRESH;
    // The empty entry must be skipped, without a stray comma in the header that is sent.
    options.acceptTypes = {L"text/html", L"", L"application/x-tolvarn"};
    const Exchange exchange = Open(m_faults.Url("/echo"), options);
    // The first field has a name but no value. It must still go out, not be dropped as if it were
    // unset.
    ASSERT_EQ(Fetch(exchange.Request(), L"X-Empty:\r\nRange: bytes=5-\r\n"), 0u);
    EXPECT_EQ(StatusOf(exchange.Request()), 204u);

    const std::vector<peers::HttpRequest> requests = m_faults.Requests();
    // Asserted before the first element is used; it also shows that the request was sent only
    // once.
    ASSERT_EQ(requests.size(), 1u);
    const peers::HttpRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.version, "HTTP/1.0");
    EXPECT_EQ(sent.Header("User-Agent"), "tolvarn-test");
    EXPECT_EQ(sent.Header("Accept"), "text/html, application/x-tolvarn");
    EXPECT_EQ(sent.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(sent.Header("Pragma"), "no-cache");
    EXPECT_EQ(sent.Header("Range"), "bytes=5-");
    EXPECT_TRUE(sent.HasHeader("X-Empty"));
}

TEST_F(HttpTransfer, HeaderTextsThatCouldSplitTheRequestAreRefused) {
    // Registered so that a request that slipped through would be answered and recorded, which the
    // last check would then find.
    m_faults.Route("/never", [](peers::Connection& connection) { connection.Respond(200); });
    // The handles are made by hand because single calls are expected to fail. Declared in this
    // order, the connection is closed before its session.
    const Handle session(WinHttpOpen(L"agent", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    const Handle connection(
        WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(m_faults.Port()), 0));
    ASSERT_NE(connection, nullptr);

    EXPECT_EQ(WinHttpOpen(L"agent\r\nX-Injected: 1", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    struct OpenCase {
        LPCWSTR verb;
        LPCWSTR version;
        LPCWSTR referrer;
        LPCWSTR acceptType;
    };
    // Each case spoils one field and keeps the rest valid, so the refusal can only come from that
    // field. "HTTP/2" holds no line break; it is refused as a version that cannot be asked for
    // this way.
    const OpenCase opens[] = {
        {L"GET /x HTTP/1.1\r\nX:", L"", L"", L"*/*"},
        {L"GET", L"HTTP/1.1\r\nX: 1", L"", L"*/*"},
        {L"GET", L"HTTP/2", L"", L"*/*"},
        {L"GET", L"", L"http://a/\r\nX: 1", L"*/*"},
        {L"GET", L"", L"", L"text/html\nX: 1"},
    };
    for (const OpenCase& c : opens) {
        // WinHttpOpenRequest takes the accept types as an array ended by a null pointer.
        LPCWSTR types[] = {c.acceptType, nullptr};
        EXPECT_EQ(WinHttpOpenRequest(connection.get(), c.verb, L"/never", c.version, c.referrer, types, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }

    const Handle request(WinHttpOpenRequest(connection.get(), L"GET", L"/never", L"", L"", nullptr, 0));
    ASSERT_NE(request, nullptr);
    // In turn: no colon, a bare line feed, a bare carriage return, and an empty name. A check for
    // the full CR LF pair alone would miss the two in the middle.
    for (const std::wstring headers :
        {L"Range bytes=5-\r\n", L"Range: bytes=5-\nX-Injected: 1\r\n", L"Range: bytes=5-\rX: 1", L": no-name\r\n"}) {
        // The same request serves all four, since a refused send leaves it unsent and still
        // usable.
        EXPECT_EQ(Send(request.get(), headers), ERROR_INVALID_PARAMETER);
    }
    // The error codes alone do not prove that nothing was sent; the server's empty record does.
    EXPECT_TRUE(m_faults.Requests().empty());
}

TEST_F(HttpTransfer, HandlesFailCleanlyWhenClosedUnknownOrOfTheWrongKind) {
    // Not const, because the request handle is released from it further down.
    Exchange exchange = Open(m_nginx.HttpUrl("/files/redirected.bin"));
    const HINTERNET request = exchange.Request();
    DWORD flags = 0;
    DWORD size = sizeof flags;

    EXPECT_FALSE(WinHttpSetOption(request, 9999, &flags, sizeof flags));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_OPTION);
    // The session handle is valid, but this option belongs to requests, so the type is at fault
    // and not the handle.
    EXPECT_FALSE(WinHttpQueryOption(exchange.session.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(WinHttpConnect(request, L"127.0.0.1", 80, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    EXPECT_FALSE(WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, 0x3, L"u", L"p", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD buffer[4] = {};
    DWORD read = 0;
    // The request was never sent, so there is no response to read from.
    EXPECT_FALSE(WinHttpReadData(request, buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);

    DWORD_PTR context = 0x1234;
    ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context));
    // Cleared first, so that only the stored value can satisfy the comparison.
    context = 0;
    size = sizeof context;
    ASSERT_TRUE(WinHttpQueryOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, &size));
    EXPECT_EQ(context, 0x1234u);

    // Ownership leaves the exchange here; otherwise its destructor would close the same handle a
    // second time.
    const HINTERNET copy = exchange.request.release();
    EXPECT_TRUE(WinHttpCloseHandle(copy));
    // A closed handle must be recognised as such by every later call, including a second close.
    EXPECT_EQ(Send(copy), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WinHttpCloseHandle(copy));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A value that was never handed out as a handle has to be turned down like a closed one.
    EXPECT_FALSE(WinHttpCloseHandle(reinterpret_cast<HINTERNET>(std::uintptr_t{0xDEAD0000})));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
