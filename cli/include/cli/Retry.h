// When corvan tries a download again: transient failures only, after a growing pause.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

// How a download attempt failed, as the engine reported it.
struct Failure {
    bool httpStatus = false;  // a status the server answered, else an error code
    UINT stringId = 0;
    DWORD code = 0;  // the status, or the WinHTTP or system error code
};

// Connection refused or reset, a timeout, a body cut short, and 408, 429, 500, 502, 503,
// 504; never a disk, certificate, authentication or other client error.
bool IsTransient(const Failure& failure);

// The pause before retry number retry (1 for the first): fixed when given, else 1 s
// doubling up to 60 s; a server's Retry-After, when longer, wins.
ULONGLONG RetryDelayMilliseconds(
    unsigned retry, std::optional<double> fixedSeconds, std::optional<ULONGLONG> retryAfterSeconds);

enum class RetryVerdict {
    GiveUp,        // not transient, or no attempt left
    Retry,         // after delayMilliseconds
    PastDeadline,  // the pause would end after --max-time
};

struct RetryChoice {
    RetryVerdict verdict = RetryVerdict::GiveUp;
    ULONGLONG delayMilliseconds = 0;  // the pause a retry would take; 0 with GiveUp
};

// What a retry decision rests on after a failed attempt.
struct RetryQuestion {
    unsigned attempt = 1;  // the one that failed, 1 for the first
    unsigned attempts = 1;
    std::optional<Failure> failure;  // none: nothing was reported
    std::optional<double> fixedSeconds;
    std::optional<ULONGLONG> retryAfterSeconds;
    std::optional<ULONGLONG> millisecondsLeft;  // before --max-time; none: no limit
};

// Whether another attempt follows, and after which pause.
RetryChoice ChooseRetry(const RetryQuestion& question);

// The seconds a Retry-After value asks to wait: delay-seconds, or an HTTP-date (RFC 9110
// 10.2.3, 5.6.7) counted from now, 0 when it has passed. None when the value is neither.
std::optional<ULONGLONG> RetryAfterSeconds(std::string_view value, std::time_t now);

// An HTTP-date in any of its three forms, as seconds since the epoch; none when malformed.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace cli
