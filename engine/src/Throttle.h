// The pause that brings the average rate since the start of a transfer down to the limit.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace engine {

// total: bytes so far; elapsedMs: since the start stamp; limit: bytes per millisecond (> 0).
// A first chunk inside the clock tick of the start (elapsed 0) counts as above any limit;
// a clock set back (negative elapsed) gives no pause. The result is bounded to what a
// signed 32-bit count of milliseconds holds.
DWORD ThrottlePause(ULONGLONG total, LONGLONG elapsedMs, double limit);

}  // namespace engine

}  // namespace tolvarn2
