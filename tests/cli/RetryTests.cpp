/*
 * Pins down when a failed download is tried again and how long the pause before it lasts.
 * IsTransient sorts failures, RetryDelayMilliseconds works out the pause, and ChooseRetry is
 * checked for combining such answers with the attempts and time that remain. RetryAfterSeconds
 * turns the server's header text into the seconds that the delay takes as its last argument. The
 * current time and the time left are passed in as values, so no test waits or reads a clock.
 */
#include "cli/Retry.h"

#include <gtest/gtest.h>

#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace {

using cli::Failure;

TEST(Retry, OnlyTransientFailuresAreRetried) {
    struct Case {
        Failure failure;
        bool transient;
    };
    // The flag tells whether the code is an HTTP status. Among the 5xx codes 501 is final, while
    // 408 and 429 are the 4xx codes worth another attempt. A status of 200 can still be a
    // permanent failure, so the code alone does not decide. An unresolved name and a failed secure
    // connection are final too.
    const Case cases[] = {
        {{false, engine::IDS_CONNECT_ERROR, ERROR_WINHTTP_CANNOT_CONNECT}, true},
        {{false, engine::IDS_TRANSFER_ERROR, ERROR_WINHTTP_CONNECTION_ERROR}, true},
        {{false, engine::IDS_RESPONSE_ERROR, ERROR_WINHTTP_TIMEOUT}, true},
        {{true, engine::IDS_HTTP_STATUS_ERROR, 408}, true}, {{true, engine::IDS_HTTP_STATUS_ERROR, 429}, true},
        {{true, engine::IDS_HTTP_STATUS_ERROR, 500}, true}, {{true, engine::IDS_HTTP_STATUS_ERROR, 502}, true},
        {{true, engine::IDS_HTTP_STATUS_ERROR, 503}, true}, {{true, engine::IDS_HTTP_STATUS_ERROR, 504}, true},
        {{true, engine::IDS_HTTP_STATUS_ERROR, 404}, false}, {{true, engine::IDS_HTTP_STATUS_ERROR, 401}, false},
        {{true, engine::IDS_HTTP_STATUS_ERROR, 407}, false}, {{true, engine::IDS_HTTP_STATUS_ERROR, 501}, false},
        {{true, engine::IDS_SHORTER_THAN_OFFSET, 200}, false},
        {{false, engine::IDS_RESPONSE_ERROR, ERROR_WINHTTP_SECURE_FAILURE}, false},
        {{false, engine::IDS_CONNECT_ERROR, ERROR_WINHTTP_NAME_NOT_RESOLVED}, false},
        {{false, engine::IDS_TRANSFER_ERROR, 28}, false},   // ENOSPC
        {{false, engine::IDS_FILE_OPEN_ERROR, 13}, false},  // EACCES
        {{}, false},                                        // a checksum mismatch
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::IsTransient(c.failure), c.transient)
            << c.failure.httpStatus << " " << c.failure.stringId << " " << c.failure.code;
    }
}

TEST(Retry, DelayDoublesFromOneSecondUpToAMinuteUnlessFixedOrAskedFor) {
    // The pause is 1000 ms doubled for each retry after the first; the seventh would be 64000 and
    // is held at 60000.
    const ULONGLONG backOff[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (unsigned retry = 1; retry <= std::size(backOff); ++retry) {
        EXPECT_EQ(cli::RetryDelayMilliseconds(retry, std::nullopt, std::nullopt), backOff[retry - 1]) << retry;
    }
    // Doubling 99 times would overflow 64 bits, so the cap has to hold for large retry numbers as
    // well.
    EXPECT_EQ(cli::RetryDelayMilliseconds(100, std::nullopt, std::nullopt), 60000U);
    // A fixed pause is given in seconds, may be fractional or zero, and does not grow: the fifth
    // retry still waits 50 ms.
    EXPECT_EQ(cli::RetryDelayMilliseconds(5, 0.05, std::nullopt), 50U);
    EXPECT_EQ(cli::RetryDelayMilliseconds(1, 0.0, std::nullopt), 0U);
    // The server's request lengthens a pause but does not shorten it: 2 s replaces the fixed 50
    // ms, while 1 s leaves the third retry's back-off at 4000 ms.
    EXPECT_EQ(cli::RetryDelayMilliseconds(1, 0.05, 2), 2000U);
    EXPECT_EQ(cli::RetryDelayMilliseconds(3, std::nullopt, 1), 4000U);
    // A requested wait may exceed the one-minute cap of the back-off, but a day is cut to one
    // hour.
    EXPECT_EQ(cli::RetryDelayMilliseconds(1, std::nullopt, 86400), 3600U * 1000);
}

TEST(Retry, ARetryFollowsATransientFailureWhileAttemptsAndTimeRemain) {
    using cli::RetryVerdict;
    const Failure reset{false, engine::IDS_TRANSFER_ERROR, ERROR_WINHTTP_CONNECTION_ERROR};
    const Failure notFound{true, engine::IDS_HTTP_STATUS_ERROR, 404};
    struct Case {
        const char* name;
        cli::RetryQuestion question;
        RetryVerdict verdict;
        ULONGLONG delay;
    };
    // Each question holds the attempt just made, the attempts allowed, the failure, the fixed
    // pause in seconds, the Retry-After seconds and the milliseconds left. The pause must end
    // strictly before the deadline: 1000 ms fits into 1001 but not into 1000. PastDeadline still
    // reports the pause that did not fit, whereas GiveUp reports 0 and takes precedence when
    // attempts and time have both run out.
    const Case cases[] = {
        {"first of three", {1, 3, reset, std::nullopt, std::nullopt, std::nullopt}, RetryVerdict::Retry, 1000},
        {"second of three", {2, 3, reset, std::nullopt, std::nullopt, std::nullopt}, RetryVerdict::Retry, 2000},
        {"the last attempt", {3, 3, reset, std::nullopt, std::nullopt, std::nullopt}, RetryVerdict::GiveUp, 0},
        {"no retries", {1, 1, reset, std::nullopt, std::nullopt, std::nullopt}, RetryVerdict::GiveUp, 0},
        {"not transient", {1, 3, notFound, std::nullopt, std::nullopt, std::nullopt}, RetryVerdict::GiveUp, 0},
        {"nothing reported", {1, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, RetryVerdict::GiveUp, 0},
        {"fixed pause", {1, 3, reset, 0.25, std::nullopt, std::nullopt}, RetryVerdict::Retry, 250},
        {"Retry-After wins", {1, 3, reset, 0.25, 2, std::nullopt}, RetryVerdict::Retry, 2000},
        {"time left for the pause", {1, 3, reset, std::nullopt, std::nullopt, 1001}, RetryVerdict::Retry, 1000},
        {"the pause ends at the deadline", {1, 3, reset, std::nullopt, std::nullopt, 1000}, RetryVerdict::PastDeadline,
            1000},
        {"the pause ends after it", {1, 3, reset, std::nullopt, std::nullopt, 999}, RetryVerdict::PastDeadline, 1000},
        {"out of time and attempts", {3, 3, reset, std::nullopt, std::nullopt, 0}, RetryVerdict::GiveUp, 0},
    };
    for (const Case& c : cases) {
        const cli::RetryChoice choice = cli::ChooseRetry(c.question);
        EXPECT_EQ(choice.verdict, c.verdict) << c.name;
        EXPECT_EQ(choice.delayMilliseconds, c.delay) << c.name;
    }
}

TEST(Retry, RetryAfterIsSecondsOrAnHttpDate) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    constexpr std::time_t kDate = 784111777;
    struct Case {
        const char* value;
        std::time_t now;
        std::optional<ULONGLONG> seconds;
    };
    // A date becomes its distance from now, and one already past gives 0 rather than wrapping
    // round in the unsigned result. The three date layouts of HTTP are accepted, including the one
    // with a two-digit year. Text that does not match completely gives no value, which differs
    // from 0: a trailing space, hour 24, a sign or a fraction is enough.
    const Case cases[] = {
        {"120", 0, 120},
        {"0", 0, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kDate - 30, 30},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kDate - 1, 1},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kDate, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kDate + 1, 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kDate - 5, 5},
        {"Sun Nov  6 08:49:37 1994", kDate - 7, 7},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", 0, std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", 0, std::nullopt},
        {"Sun, 06 Nov 1994 24:49:37 GMT", 0, std::nullopt},
        {"-5", 0, std::nullopt},
        {"1.5", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::RetryAfterSeconds(c.value, c.now), c.seconds) << c.value << " at " << c.now;
    }
}

}  // namespace
