// Collects what one progress call brings into the snapshot the display draws.
#pragma once

#include "cli/ConsoleDisplay.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/progress/ProgressArithmetic.h"

using namespace tolvarn2;

namespace cli {

class SnapshotListener : public progress::ProgressListener {
public:
    explicit SnapshotListener(ProgressSnapshot& snapshot) : m_snapshot(snapshot) {}
    void OnPercentage(int percent) override { m_snapshot.percent = percent; }
    void OnTimeLeft(DWORD seconds, ULONGLONG, ULONGLONG) override { m_snapshot.secondsLeft = seconds; }
    void OnTransferRate(double rate) override { m_snapshot.rate = rate; }

private:
    ProgressSnapshot& m_snapshot;
};

}  // namespace cli
