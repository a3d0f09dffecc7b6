// The engine object without a network: defaults, scheme choice, flags, headers,
// report texts, abort and the small pieces of arithmetic.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "ContentRange.h"
#include "RecordingDownloader.h"
#include "Throttle.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

// Checks the engine's behaviour that needs no server, through a RecordingDownloader whose hooks
// are called directly and whose recorded calls, texts and protected fields are then compared. The
// object tests build a fresh downloader each, so flags such as the abort mark cannot leak between
// them. The report, throttle and range tests mostly call free functions with literal inputs, with
// tables listing the edge cases beside the expected results.
TEST(EngineObject, NewObjectHasDefaultsAndHoldsNothing) {
    RecordingDownloader d;
    EXPECT_FALSE(d.IsAborted());
    EXPECT_EQ(d.m_hSession.load(), nullptr);
    EXPECT_EQ(d.m_hConnection.load(), nullptr);
    EXPECT_EQ(d.m_hRequest.load(), nullptr);
    EXPECT_EQ(d.m_acceptTypes, "*/*");
    EXPECT_EQ(d.m_readBufferSize, 1024u);
    EXPECT_EQ(d.m_serverPreauthScheme, 16u);
    EXPECT_EQ(d.m_proxyPreauthScheme, 16u);
    EXPECT_TRUE(d.m_promptOverwrite && d.m_promptProxyDetails && d.m_promptServerDetails);
    EXPECT_TRUE(d.m_useProxyPreauth && d.m_useServerPreauth);
    EXPECT_EQ(d.m_connectionType, ConnectionType::Preconfigured);
}

// Abort must be repeatable and work with no handles open. The empty call log shows that it runs
// none of the recorded hooks, so no status or error is reported either.
TEST(EngineObject, AbortBeforeAnyDownloadOnlySetsTheFlag) {
    RecordingDownloader d;
    d.Abort();
    d.Abort();
    EXPECT_TRUE(d.IsAborted());
    EXPECT_EQ(d.m_hSession.load(), nullptr);
    EXPECT_TRUE(d.calls.empty());
}

// Each input is a bit mask of offered schemes and the result is a single bit. The order is 16, 2,
// 4, 8, 1, not numeric: 0x0E holds 2, 4 and 8 and gives 2, while 0x09 holds 1 and 8 and gives 8. A
// mask with no known bit, such as 0x20, gives 0.
TEST(EngineObject, ChooseAuthSchemePrefersTheStrongestOffered) {
    const struct {
        DWORD supported, chosen;
    } cases[] = {
        {0x1F, 16},
        {0x0E, 2},
        {0x0C, 4},
        {0x09, 8},
        {0x01, 1},
        {0x00, 0},
        {0x20, 0},
    };
    RecordingDownloader d;
    for (const auto& c : cases) {
        EXPECT_EQ(d.ChooseAuthScheme(c.supported), c.chosen) << c.supported;
        EXPECT_EQ(d.ChooseProxyAuthScheme(c.supported), c.chosen) << c.supported;
    }
}

// The proxy choice has to go through the virtual ChooseAuthScheme, so one override governs both.
// With 0x1F the default would be 16; getting 1 proves that the override was consulted.
TEST(EngineObject, ProxySchemeChoiceFollowsAnOverriddenServerChoice) {
    struct BasicOnly : RecordingDownloader {
        DWORD ChooseAuthScheme(DWORD) override { return 1; }
    } d;
    EXPECT_EQ(d.ChooseProxyAuthScheme(0x1F), 1u);
}

// Both cases keep 0x100; only the service type 0x100B adds the 0x800000 bit.
TEST(EngineObject, RequestFlagsMarkHttpsSecure) {
    RecordingDownloader d;
    d.m_serviceType = 0x100B;
    EXPECT_EQ(d.GetOpenRequestFlags(), 0x800100u);
    d.m_serviceType = 3;
    EXPECT_EQ(d.GetOpenRequestFlags(), 0x100u);
}

TEST(EngineObject, RangeHeaderOnlyWhenResumingAndNeverTruncated) {
    RecordingDownloader d;
    EXPECT_EQ(d.GetRequestHeaders(), "");
    // The offset is 2^32 + 5, so a 32-bit conversion anywhere on the way would yield "bytes=5-"
    // and resume at the wrong place.
    d.m_resumeOffset = 4294967296ULL + 5;
    EXPECT_EQ(d.GetRequestHeaders(), "Range: bytes=4294967301-\r\n");
}

TEST(EngineObject, ReceivedDataWithoutTargetWritesNothingAndStopsWhenAborted) {
    RecordingDownloader d;
    const BYTE data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(d.OnReceivedData(data, sizeof data));
    d.Abort();
    // After an abort the hook returns false to stop the transfer, yet reports no error, because a
    // cancelled download is not a failure.
    EXPECT_FALSE(d.OnReceivedData(data, sizeof data));
    EXPECT_TRUE(d.errors.empty());
}

TEST(EngineObject, ClientCertificateNullClearsAndSucceeds) {
    RecordingDownloader d;
    EXPECT_TRUE(d.SetClientCertificate(nullptr));
}

// Formatted before any engine object exists, as a host may do.
TEST(EngineReports, TextsAreComposedFromTheStringTable) {
    EXPECT_EQ(HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 404),
        "Failed to receive a valid HTTP response from the server, Response Code:404");
    EXPECT_EQ(WinHttpErrorText(engine::IDS_FILE_OPEN_ERROR, ENOENT),
        CString("An error occured while opening the file to be downloaded, Error:") + GetErrorText(ENOENT));
    // Passing 0 as the code makes WinHttpErrorText use the thread's last error, so it has to be
    // set right before the call.
    SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
    EXPECT_EQ(WinHttpErrorText(engine::IDS_CONNECT_ERROR, 0),
        CString("An error occurred connecting to the server, Error:") + GetErrorText(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_FALSE(GetErrorText(ERROR_WINHTTP_CANNOT_CONNECT).IsEmpty());
    // An unknown code has an empty description, which is why the report below ends directly after
    // "Error:".
    EXPECT_EQ(GetErrorText(99999), "");
    EXPECT_EQ(
        WinHttpErrorText(engine::IDS_TRANSFER_ERROR, 99999), "An error occurred while downloading the file, Error:");
}

TEST(EngineReports, StatusByNumberReachesTheTextHook) {
    RecordingDownloader d;
    d.SetStatus(engine::IDS_RETRIEVING_FILE);
    d.SetStatus(engine::IDS_GETTING_FILE_INFO);
    d.SetStatus(9999);            // no such string: nothing passed on
    d.SetStatus(9999, "insert");  // formatting leaves the empty text, still passed on
    EXPECT_EQ(d.statuses, (std::vector<std::string>{"Retrieving the file", "Getting file information", ""}));
}

// The pause is total / limit - elapsed, never below zero: 2048 / 1.0 - 1030 = 1018. An elapsed
// time of 0 is valid and must not lead to a division by zero. The last row would need about
// 1.1e18, so it is held at 2147483647.
TEST(Throttle, PauseBringsTheAverageDownToTheLimit) {
    const struct {
        ULONGLONG total;
        LONGLONG elapsed;
        double limit;
        DWORD pause;
    } cases[] = {
        {1024, 0, 1.0, 1024},     // first chunk inside the clock tick
        {2048, 1030, 1.0, 1018},  // rate above the limit
        {1000, 1000, 1.0, 0},     // exactly at the limit
        {500, 1000, 1.0, 0},      // below
        {4096, -5, 1.0, 0},       // clock set back
        {1024, 0, 0.5, 2048}, {1000, 10, 100.0, 0}, {1ULL << 40, 1, 1e-6, 2147483647},  // does not fit 32 bits: bounded
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::ThrottlePause(c.total, c.elapsed, c.limit), c.pause) << c.total << " " << c.elapsed;
    }
}

TEST(ContentRange, WellFormedRangesAndTotals) {
    using engine::ParseContentRange;
    struct Case {
        const char* value;
        ULONGLONG first;
        ULONGLONG last;
        std::optional<ULONGLONG> total;
        bool reachesTheEnd;
    };
    // The end is reached when last + 1 equals the total, so 199 of 200 does and 198 does not. An
    // unknown total, written as *, counts as reaching the end. The unit is matched without regard
    // to case, and extra spaces after it are accepted.
    const Case cases[] = {
        {"bytes 100-199/200", 100, 199, 200, true},
        {"bytes 100-198/200", 100, 198, 200, false},  // one byte short of the total
        {"Bytes  0-9/*", 0, 9, std::nullopt, true},
        {"bytes 5-9/100", 5, 9, 100, false},
        {"bytes 4294967296-4294967300/4294967301", 4294967296ULL, 4294967300ULL, 4294967301ULL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<engine::ContentRange> range = ParseContentRange(c.value);
        // ASSERT rather than EXPECT, since the lines below dereference the optional and must not
        // run when it is empty.
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->first, c.first);
        EXPECT_EQ(range->last, c.last);
        EXPECT_EQ(range->total, c.total);
        EXPECT_EQ(range->ReachesTheEnd(), c.reachesTheEnd);
    }
    // Rejected are missing parts, another unit, a reversed range, trailing characters and a last
    // byte outside the total: in 5-9/9 the highest valid position is 8.
    for (const char* bad : {"", "bytes", "bytes */200", "items 1-2/3", "bytes -5/9", "bytes 12", "bytes12-13/14",
             "bytes 5-/9", "bytes 9-5/10", "bytes 5-9/9", "bytes 5-9", "bytes 5-9/10x"}) {
        EXPECT_FALSE(ParseContentRange(bad).has_value()) << bad;
    }
}
