#include "cli/Retry.h"

#include <algorithm>
#include <array>

#include "engine/EngineStrings.h"
#include "platform/winhttp.h"

namespace cli {
namespace {

constexpr ULONGLONG kFirstDelayMilliseconds = 1000;
constexpr ULONGLONG kMaxDelayMilliseconds = 60000;
// A server that asks for more than an hour is not waited for.
constexpr ULONGLONG kMaxRetryAfterSeconds = 3600;

constexpr std::array<DWORD, 6> kTransientStatuses{408, 429, 500, 502, 503, 504};
constexpr std::array<DWORD, 3> kTransientErrors{
    ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR, ERROR_WINHTTP_TIMEOUT};

}  // namespace

bool IsTransient(const Failure& failure) {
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
        delay = std::min(kMaxDelayMilliseconds, kFirstDelayMilliseconds << (retry - 1));
    }
    if (retryAfterSeconds) delay = std::max(delay, std::min(*retryAfterSeconds, kMaxRetryAfterSeconds) * 1000);
    return delay;
}

}  // namespace cli
