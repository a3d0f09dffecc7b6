/*
 * Computes the pause as the time the bytes should have taken at the limit, less the time they
 * took.
 */
#include "Throttle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tolvarn2 {

namespace engine {

DWORD ThrottlePause(ULONGLONG total, LONGLONG elapsedMs, double limit) {
    if (elapsedMs < 0) return 0;
    const double elapsed = static_cast<double>(elapsedMs);
    const double bytes = static_cast<double>(total);
    if (elapsedMs != 0 && bytes / elapsed <= limit) return 0;
    // 3000 bytes at limit 2 need 1500 ms; after 1000 ms, 500 remain.
    const double pause = std::trunc(bytes / limit - elapsed);
    return static_cast<DWORD>(std::clamp(pause, 0.0, static_cast<double>(INT32_MAX)));
}

}  // namespace engine

}  // namespace tolvarn2
