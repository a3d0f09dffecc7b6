// What corvan shows while several downloads run at once: on a terminal one line for the
// whole set, redrawn in place; elsewhere one line for each finished download.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/ConsoleDisplay.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

// "3 of 200 done, 1.50 MB, 512 KB/Sec: a.bin, b.bin, c.bin", cut to columns.
std::string BoardLine(std::size_t done, std::size_t total, ULONGLONG bytes, std::optional<double> rate,
    const std::vector<std::string>& running, std::size_t columns);

// Safe to call from every download's thread at once.
class ParallelBoard {
public:
    ParallelBoard(DisplayMode mode, std::size_t total, std::size_t columns, Writer writer, TickSource tick);

    void Started(std::size_t index, const std::string& name);
    // Bytes this download has received so far, all its attempts included.
    void Progress(std::size_t index, ULONGLONG bytes);
    // messages: what the download printed, shown whole; then, off a terminal, a line that
    // names its URL.
    void Finished(std::size_t index, const std::string& url, bool succeeded, const std::string& messages);
    // Ends the line on the terminal.
    void Close();

private:
    void Draw();
    void EraseLine();

    const DisplayMode m_mode;
    const std::size_t m_total;
    const std::size_t m_columns;
    const Writer m_writer;
    const TickSource m_tick;
    const ULONGLONG m_start;
    std::mutex m_mutex;
    std::size_t m_done = 0;
    ULONGLONG m_finishedBytes = 0;
    std::map<std::size_t, std::pair<std::string, ULONGLONG>> m_running;  // index: name, bytes
    std::optional<ULONGLONG> m_lastDrawTick;
    bool m_lineShown = false;
};

}  // namespace cli
