// What one progress call of the engine means for the display: a whole-number
// percentage when it changes, a transfer rate sampled about once a second, and the
// seconds left. Ticks come from the caller so that tests can set the time.
#pragma once

#include <functional>

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace progress {

// The figures kept between calls. The host owns them under its own names; a fresh
// transfer starts with lastPercentage -1 and bytesAtLastSample 0.
struct ProgressFigures {
    int& lastPercentage;           // -1: none shown yet, so timing has not started
    ULONGLONG& bytesAtLastSample;  // bytes of this transfer at the last rate sample
    ULONGLONG& lastSampleTick;
    ULONGLONG& startTick;
};

// One progress call of the engine, with the offset the transfer resumed from.
struct ProgressReport {
    ULONGLONG bytes;  // received in this transfer, the resume offset not included
    bool lengthKnown;
    ULONGLONG total;  // the resume offset plus the Content-Length
    ULONGLONG resumeOffset;
};

class ProgressListener {
public:
    virtual ~ProgressListener() = default;
    virtual void OnPercentage(int percent) = 0;
    // bytesSoFar includes the resume offset.
    virtual void OnTimeLeft(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total) = 0;
    // Bytes per millisecond.
    virtual void OnTransferRate(double rate) = 0;
};

// A rate sample needs strictly more than this since the last one.
inline constexpr ULONGLONG kRateSampleMilliseconds = 1000;

// Handles one progress call: the listener hears the new percentage, then at most one
// rate sample followed by the time left. readTick is asked for the time twice at most,
// when timing starts and after the percentage was shown.
void AdvanceProgress(const ProgressFigures& figures, const ProgressReport& report,
    const std::function<ULONGLONG()>& readTick, ProgressListener& listener);

}  // namespace progress

}  // namespace tolvarn2
#pragma GCC visibility pop
