/*
 * Decides whether a failed attempt is worth repeating and how long to wait first. ChooseRetry
 * rules out exhausted attempts and lasting failures, then computes the delay and compares it with
 * the time left. RetryAfterSeconds turns a server's header value, a number or a date, into the
 * seconds that the delay takes into account. No state is kept between calls.
 */
#include "cli/Retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace cli {
namespace {

constexpr ULONGLONG kFirstDelayMilliseconds = 1000;
constexpr ULONGLONG kMaxDelayMilliseconds = 60000;
// A server that asks for more than an hour is not waited for.
constexpr ULONGLONG kMaxRetryAfterSeconds = 3600;

constexpr std::array<DWORD, 6> kTransientStatuses{408, 429, 500, 502, 503, 504};
constexpr std::array<DWORD, 3> kTransientErrors{
    ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR, ERROR_WINHTTP_TIMEOUT};

constexpr std::array<std::string_view, 12> kMonths{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zero-based, as tm_mon expects, and case-sensitive: "Jan" gives 0, "jan" nothing.
std::optional<int> MonthNumber(const char* name) {
    const auto found = std::find(kMonths.begin(), kMonths.end(), std::string_view(name));
    if (found == kMonths.end()) return std::nullopt;
    return static_cast<int>(found - kMonths.begin());
}

}  // namespace

RetryChoice ChooseRetry(const RetryQuestion& question) {
    // attempts includes the first try: with 3, a failure of attempt 3 is final.
    if (question.attempt >= question.attempts || !question.failure || !IsTransient(*question.failure)) return {};
    const ULONGLONG delay = RetryDelayMilliseconds(question.attempt, question.fixedSeconds, question.retryAfterSeconds);
    // A delay equal to the time left is already too long, as nothing would remain for the request.
    // The delay is still returned, so that the caller can name it.
    if (question.millisecondsLeft && delay >= *question.millisecondsLeft) return {RetryVerdict::PastDeadline, delay};
    return {RetryVerdict::Retry, delay};
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
    const std::string date(text);
    char weekday[10] = {};
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850 form
    // "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994".
    const bool fixdate = std::sscanf(date.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", weekday, &day,
                             month, &year, &hour, &minute, &second, &used) == 7;
    const bool rfc850 = !fixdate && std::sscanf(date.c_str(), "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n",
                                        weekday, &day, month, &year, &hour, &minute, &second, &used) == 7;
    const bool asctime = !fixdate && !rfc850 &&
                         std::sscanf(date.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day,
                             &hour, &minute, &second, &year, &used) == 7;
    // The %n sets used only once the whole pattern has matched. A missing " GMT" still yields
    // seven fields but leaves used at 0, and trailing text makes it smaller than the size; both
    // are rejected here.
    if (!(fixdate || rfc850 || asctime) || static_cast<std::size_t>(used) != date.size()) return std::nullopt;
    // A two-digit year more than 50 years ahead is in the past century (RFC 9110 5.6.7).
    if (rfc850) year += year < 70 ? 2000 : 1900;
    const std::optional<int> monthNumber = MonthNumber(month);
    // Second 60 admits a leap second, which timegm carries into the next minute.
    if (!monthNumber || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = *monthNumber;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // Reads the fields as UTC, where mktime would apply the local time zone.
    return timegm(&time);
}

// "120" gives 120; a date 30 seconds after now gives 30, and one in the past 0. A number must fill
// the whole value; one with other text around it, or too large for the type, is tried as a date
// and then yields nothing.
std::optional<ULONGLONG> RetryAfterSeconds(std::string_view value, std::time_t now) {
    ULONGLONG seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (!value.empty() && ec == std::errc() && end == value.data() + value.size()) return seconds;
    const std::optional<std::time_t> date = ParseHttpDate(value);
    if (!date) return std::nullopt;
    return *date > now ? static_cast<ULONGLONG>(*date - now) : 0;
}

bool IsTransient(const Failure& failure) {
    // With httpStatus set, code is compared as an HTTP status, otherwise as a system or WinHTTP
    // error, so the two lists must not be mixed.
    if (failure.httpStatus) {
        return failure.stringId == engine::IDS_HTTP_STATUS_ERROR &&
               std::find(kTransientStatuses.begin(), kTransientStatuses.end(), failure.code) !=
                   kTransientStatuses.end();
    }
    // Disk errors come with the file texts and system codes, never with these.
    return failure.stringId != engine::IDS_FILE_OPEN_ERROR && failure.stringId != engine::IDS_FILE_SEEK_ERROR &&
           std::find(kTransientErrors.begin(), kTransientErrors.end(), failure.code) != kTransientErrors.end();
}

ULONGLONG RetryDelayMilliseconds(
    unsigned retry, std::optional<double> fixedSeconds, std::optional<ULONGLONG> retryAfterSeconds) {
    ULONGLONG delay = kMaxDelayMilliseconds;
    if (fixedSeconds) {
        // At most an hour, never negative: rounding half up needs no mathematics library.
        delay = static_cast<ULONGLONG>(*fixedSeconds * 1000.0 + 0.5);
    } else if (retry >= 1 && retry <= 7) {
        // Doubles from one second: retries 1, 2 and 3 wait 1000, 2000 and 4000 ms, and retry 7
        // would give 64000 but is capped at 60000. Later ones keep the cap set above, which also
        // bounds the shift.
        delay = std::min(kMaxDelayMilliseconds, kFirstDelayMilliseconds << (retry - 1));
    }
    // The server can lengthen the delay but not shorten it: 4000 ms stays for a value of 2 and
    // becomes 10000 for 10. Capping the seconds before multiplying keeps a huge value from
    // overflowing.
    if (retryAfterSeconds) delay = std::max(delay, std::min(*retryAfterSeconds, kMaxRetryAfterSeconds) * 1000);
    return delay;
}

}  // namespace cli
