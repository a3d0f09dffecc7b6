/*
 * Shows downloads that run side by side as one status line and prints their messages above it. The
 * public methods take the mutex, so any thread may call them; Draw and EraseLine expect it to be
 * held. A running download is an entry under its index, and its bytes move to m_finishedBytes when
 * it ends, so the total keeps them. Only Terminal mode draws the line.
 */
#include "cli/ParallelBoard.h"

#include <algorithm>
#include <type_traits>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/progress/ControlCharacters.h"
#include "tolvarn2/progress/ProgressTexts.h"

using namespace tolvarn2;

namespace cli {

std::string BoardLine(std::size_t done, std::size_t total, ULONGLONG bytes, std::optional<double> rate,
    const std::vector<std::string>& running, std::size_t columns) {
    std::string line =
        std::to_string(done) + " of " + std::to_string(total) + " done, " + progress::SizeText(bytes).str();
    if (rate) line += ", " + progress::RateText(*rate).str();
    std::string names;
    for (const std::string& name : running) names += (names.empty() ? "" : ", ") + progress::VisibleText(name);
    if (!names.empty()) line += ": " + names;
    // The last column stays free, so that a terminal never wraps the line.
    const std::size_t room = columns > 1 ? columns - 1 : 1;
    // With 80 columns room is 79, so a longer line keeps 76 characters and gets "..."; with room
    // for 3 or fewer it is cut without dots.
    if (line.size() > room) line = line.substr(0, room > 3 ? room - 3 : room) + (room > 3 ? "..." : "");
    return line;
}

ParallelBoard::ParallelBoard(DisplayMode mode, std::size_t total, std::size_t columns, Writer writer, TickSource tick)
    : m_mode(mode),
      m_total(total),
      m_columns(columns),
      m_writer(std::move(writer)),
      m_tick(std::move(tick)),
      m_start(m_tick()) {}

void ParallelBoard::Started(std::size_t index, const std::string& name) {
    const std::lock_guard lock(m_mutex);
    m_running[index] = {name, 0};
    Draw();
}

void ParallelBoard::Progress(std::size_t index, ULONGLONG bytes) {
    const std::lock_guard lock(m_mutex);
    const auto running = m_running.find(index);
    if (running == m_running.end()) return;
    // bytes is the download's count so far, not an increment. It is stored even when the redraw is
    // skipped as too soon, so the next draw includes it.
    running->second.second = bytes;
    const ULONGLONG now = m_tick();
    if (m_lastDrawTick && now - *m_lastDrawTick < ConsoleDisplay::kRedrawMilliseconds) return;
    Draw();
}

void ParallelBoard::Finished(std::size_t index, const std::string& url, bool succeeded, const std::string& messages) {
    const std::lock_guard lock(m_mutex);
    if (const auto running = m_running.find(index); running != m_running.end()) {
        m_finishedBytes += running->second.second;
        m_running.erase(running);
    }
    ++m_done;
    // The line goes first, so that the messages start on a clean row and Draw puts it back below
    // them.
    EraseLine();
    std::string text = messages;
    if (m_mode == DisplayMode::Plain && succeeded) text += "Downloaded " + progress::VisibleText(url) + "\n";
    // A failure is reported in every mode, Quiet included; a success only in Plain, where no line
    // shows it.
    if (!succeeded) text += "corvan: the download of " + progress::VisibleText(url) + " failed\n";
    if (!text.empty()) m_writer(text);
    Draw();
}

void ParallelBoard::Close() {
    const std::lock_guard lock(m_mutex);
    if (m_lineShown) m_writer("\n");
    m_lineShown = false;
}

void ParallelBoard::EraseLine() {
    if (m_lineShown) m_writer("\r\x1b[K");
    m_lineShown = false;
}

void ParallelBoard::Draw() {
    if (m_mode != DisplayMode::Terminal) return;
    ULONGLONG bytes = m_finishedBytes;
    std::vector<std::string> names;
    for (const auto& [index, entry] : m_running) {
        names.push_back(entry.first);
        bytes += entry.second;
    }
    const ULONGLONG now = m_tick();
    std::optional<double> rate;
    // Bytes per millisecond, averaged since the board was made; left out while no time has passed,
    // to avoid dividing by zero.
    if (now > m_start) rate = static_cast<double>(bytes) / static_cast<double>(now - m_start);
    // The escape sequence wipes what a longer previous line left behind.
    m_writer("\r" + BoardLine(m_done, m_total, bytes, rate, names, m_columns) + "\x1b[K");
    m_lineShown = true;
    m_lastDrawTick = now;
}

}  // namespace cli
