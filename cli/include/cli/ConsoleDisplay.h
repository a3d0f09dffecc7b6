// What corvan shows on standard error while a download runs: on a terminal one line
// redrawn in place, elsewhere the status texts and a summary, or nothing when quiet.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

enum class DisplayMode { Quiet, Plain, Terminal };

struct ProgressSnapshot {
    ULONGLONG bytesSoFar = 0;  // the resume offset included
    bool lengthKnown = false;
    ULONGLONG total = 0;
    std::optional<int> percent;
    std::optional<double> rate;  // bytes per millisecond, from the last sample
    std::optional<DWORD> secondsLeft;
    std::optional<unsigned> connections;  // of a download split over several; none: one request
};

struct Summary {
    std::string target;
    ULONGLONG bytes = 0;  // received in this transfer
    ULONGLONG elapsedMilliseconds = 0;
};

// " 45% [#######         ] 1.50 MB of 10.00 MB copied, 123 KB/Sec, 2 min 5 sec left",
// or "1.50 MB copied" while the length is unknown; ", 8 connections" at the end of a split one.
std::string ProgressLine(const ProgressSnapshot& snapshot);
// "Downloaded 'file.bin': 10.00 MB in 2 sec (5120 KB/Sec)", control characters in the
// name escaped.
std::string SummaryLine(const Summary& summary);

using Writer = std::function<void(std::string_view)>;
using TickSource = std::function<ULONGLONG()>;

// Safe to call from the worker and the main thread at once.
class ConsoleDisplay {
public:
    // The terminal line is redrawn at most this often.
    static constexpr ULONGLONG kRedrawMilliseconds = 100;

    ConsoleDisplay(DisplayMode mode, Writer writer, TickSource tick);

    // A line of its own, control characters escaped as "\x1b".
    void ShowStatus(std::string_view status);
    // A message line as it is (corvan's own, already made safe to show), in every mode; on a
    // terminal over the progress line, which comes back with the next progress.
    void ShowMessage(std::string_view line);
    void ShowProgress(const ProgressSnapshot& snapshot);
    // Progress that arrives afterwards is not shown (the download is being aborted).
    void StopProgress();
    // Draws the last progress line and ends it; then the summary, when one is given.
    void Finish(const std::optional<Summary>& summary);

private:
    void Draw(const ProgressSnapshot& snapshot);
    void WriteLine(const std::string& text);
    void EndLine();

    const DisplayMode m_mode;
    const Writer m_writer;
    const TickSource m_tick;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::optional<ProgressSnapshot> m_pending;  // received but not drawn yet
    std::optional<ULONGLONG> m_lastDrawTick;
    std::size_t m_lineLength = 0;  // of the line on screen; 0: none
};

}  // namespace cli
