/*
 * Formats download progress and the final summary, and sends them to a console through a writer
 * callback. The progress line is redrawn in place after a carriage return; m_lineLength is the
 * length of the line now standing there, 0 for none, and lets later output blank out its tail. A
 * snapshot that comes too soon after a drawing waits in m_pending, which Finish draws so that the
 * last state is seen. WriteLine, Draw and EndLine rely on their callers holding m_mutex.
 */
#include "cli/ConsoleDisplay.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/progress/ControlCharacters.h"
#include "tolvarn2/progress/ProgressTexts.h"

using namespace tolvarn2;

namespace cli {
namespace {

constexpr int kBarWidth = 20;

// A known length of 0 has no percentage of its own: nothing is missing, so it is done.
int PercentShown(const ProgressSnapshot& snapshot) {
    if (!snapshot.percent) return snapshot.total == 0 ? 100 : 0;
    return std::clamp(*snapshot.percent, 0, 100);
}

}  // namespace

std::string ProgressLine(const ProgressSnapshot& snapshot) {
    std::string line;
    if (snapshot.lengthKnown) {
        const int percent = PercentShown(snapshot);
        // Rounds down, so 99% fills 19 of the 20 places and only 100% fills the bar.
        const auto filled = static_cast<std::size_t>(percent * kBarWidth / 100);
        // Holds "100% [" and its null, 7 characters in all; the clamp in PercentShown keeps the
        // number to three digits.
        char head[8];
        std::snprintf(head, sizeof head, "%3d%% [", percent);
        line = head;
        line.append(filled, '#');
        line.append(static_cast<std::size_t>(kBarWidth) - filled, ' ');
        line += "] ";
        line += progress::CopiedText(snapshot.bytesSoFar, snapshot.total).str();
    } else {
        line = progress::SizeText(snapshot.bytesSoFar).str();
    }
    line += " copied";
    if (snapshot.rate) line += ", " + progress::RateText(*snapshot.rate).str();
    if (snapshot.lengthKnown && snapshot.secondsLeft) {
        line += ", " + progress::TimeText(*snapshot.secondsLeft).str() + " left";
    }
    if (snapshot.connections) {
        line += ", " + std::to_string(*snapshot.connections) +
                (*snapshot.connections == 1 ? " connection" : " connections");
    }
    return line;
}

std::string SummaryLine(const Summary& summary) {
    // At least 1 ms, so that a download too short to measure does not divide by zero. The rate is
    // in bytes per millisecond: 5000000 bytes in 2000 ms give 2500.
    const ULONGLONG elapsed = std::max<ULONGLONG>(summary.elapsedMilliseconds, 1);
    const double rate = static_cast<double>(summary.bytes) / static_cast<double>(elapsed);
    const auto seconds = static_cast<DWORD>(std::min<ULONGLONG>(summary.elapsedMilliseconds / 1000, 0xFFFFFFFF));
    return "Downloaded '" + progress::VisibleText(summary.target) + "': " + progress::SizeText(summary.bytes).str() +
           " in " + progress::TimeText(seconds).str() + " (" + progress::RateText(rate).str() + ")";
}

ConsoleDisplay::ConsoleDisplay(DisplayMode mode, Writer writer, TickSource tick)
    : m_mode(mode), m_writer(std::move(writer)), m_tick(std::move(tick)) {}

void ConsoleDisplay::ShowStatus(std::string_view status) {
    const std::lock_guard lock(m_mutex);
    if (m_mode == DisplayMode::Quiet) return;
    WriteLine(progress::VisibleText(status));
}

// Unlike a status, a message is written in Quiet mode too, and as it stands, without VisibleText.
void ConsoleDisplay::ShowMessage(std::string_view line) {
    const std::lock_guard lock(m_mutex);
    WriteLine(std::string(line));
}

void ConsoleDisplay::WriteLine(const std::string& text) {
    std::string out;
    if (m_lineLength != 0) {
        // Over the progress line; it comes back with the next progress.
        out = "\r";
        out += text;
        // A text of 30 characters over a progress line of 50 gets 20 spaces, or the old tail would
        // stay visible. Resetting m_lastDrawTick lets the next snapshot be drawn at once.
        if (text.size() < m_lineLength) out.append(m_lineLength - text.size(), ' ');
        m_lineLength = 0;
        m_lastDrawTick.reset();
    } else {
        out = text;
    }
    out += '\n';
    m_writer(out);
}

void ConsoleDisplay::ShowProgress(const ProgressSnapshot& snapshot) {
    // Off a terminal nothing is drawn; the mode never changes, so no lock is needed to know.
    if (m_mode != DisplayMode::Terminal) return;
    const std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    const ULONGLONG now = m_tick();
    if (m_lastDrawTick && now - *m_lastDrawTick < kRedrawMilliseconds) {
        m_pending = snapshot;
        return;
    }
    Draw(snapshot);
    m_lastDrawTick = now;
}

// Drops the waiting snapshot as well, so that Finish cannot draw it; a line already drawn is left
// for Finish to end.
void ConsoleDisplay::StopProgress() {
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_pending.reset();
}

void ConsoleDisplay::Finish(const std::optional<Summary>& summary) {
    const std::lock_guard lock(m_mutex);
    if (m_pending) Draw(*m_pending);
    EndLine();
    if (summary && m_mode != DisplayMode::Quiet) m_writer(SummaryLine(*summary) + "\n");
}

void ConsoleDisplay::Draw(const ProgressSnapshot& snapshot) {
    const std::string line = ProgressLine(snapshot);
    std::string out = "\r" + line;
    if (line.size() < m_lineLength) out.append(m_lineLength - line.size(), ' ');
    m_writer(out);
    m_lineLength = line.size();
    m_pending.reset();
}

void ConsoleDisplay::EndLine() {
    if (m_lineLength == 0) return;
    m_writer("\n");
    m_lineLength = 0;
}

}  // namespace cli
