#include "tolvarn2/progress/ProgressArithmetic.h"

namespace tolvarn2 {

namespace progress {
namespace {

constexpr int kNoPercentage = -1;
constexpr int kComplete = 100;
constexpr double kLargestSeconds = 4294967295.0;

int PercentDone(const ProgressReport& report) {
    // A known length of 0 has nothing left to come once it is reported.
    if (report.total == 0) return kComplete;
    const ULONGLONG quotient = (report.bytes + report.resumeOffset) * 100 / report.total;
    return static_cast<int>(static_cast<DWORD>(quotient));
}

// An estimate beyond 32 bits (a slow start against a huge total) shows as the largest.
DWORD ClampedSeconds(double seconds) {
    if (!(seconds > 0.0)) return 0;
    if (seconds >= kLargestSeconds) return 0xFFFFFFFF;
    return static_cast<DWORD>(seconds);
}

DWORD SecondsLeft(ULONGLONG now, ULONGLONG startTick, const ProgressReport& report) {
    const double msPerByte = static_cast<double>(now - startTick) / static_cast<double>(report.bytes);
    const double remaining =
        static_cast<double>(report.total - report.resumeOffset) - static_cast<double>(report.bytes);
    return ClampedSeconds(msPerByte * remaining / 1000.0);
}

}  // namespace

void AdvanceProgress(const ProgressFigures& figures, const ProgressReport& report,
    const std::function<ULONGLONG()>& readTick, ProgressListener& listener) {
    // Timing starts with the first call of a transfer; without a known length the
    // percentage never moves off -1, so every call starts it again and none samples.
    if (figures.lastPercentage == kNoPercentage) {
        const ULONGLONG start = readTick();
        figures.startTick = start;
        figures.lastSampleTick = start;
    }
    if (report.lengthKnown) {
        const int percent = PercentDone(report);
        if (percent != figures.lastPercentage) {
            listener.OnPercentage(percent);
            figures.lastPercentage = percent;
        }
    }

    const ULONGLONG now = readTick();
    const ULONGLONG elapsed = now - figures.lastSampleTick;
    if (elapsed <= kRateSampleMilliseconds) return;

    const double rate = (static_cast<double>(report.bytes) - static_cast<double>(figures.bytesAtLastSample)) /
                        static_cast<double>(elapsed);
    listener.OnTransferRate(rate);
    figures.lastSampleTick = now;
    figures.bytesAtLastSample = report.bytes;

    if (report.lengthKnown && report.bytes != 0) {
        listener.OnTimeLeft(
            SecondsLeft(now, figures.startTick, report), report.bytes + report.resumeOffset, report.total);
    }
}

}  // namespace progress

}  // namespace tolvarn2
