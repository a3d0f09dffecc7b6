/*
 * Formats error lines and sends them to standard error or to the innermost HeldMessages of the
 * calling thread. Holders form a stack through t_held, each restoring the one before it, so they
 * must be destroyed on their own thread in reverse order.
 */
#include "Report.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "Terminal.h"
#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/progress/ControlCharacters.h"

using namespace tolvarn2;

namespace cli {
namespace {

thread_local HeldMessages* t_held = nullptr;

}  // namespace

HeldMessages::HeldMessages() : m_outer(t_held) { t_held = this; }

HeldMessages::~HeldMessages() { t_held = m_outer; }

std::string HeldMessages::Take() { return std::exchange(m_lines, std::string()); }

std::string ErrorLine(std::string text) {
    // For text of white space alone, npos + 1 wraps to 0 and everything is erased.
    text.erase(text.find_last_not_of(platform::kWhiteSpace) + 1);
    return "corvan: " + progress::VisibleText(text);
}

bool MessagesHeld() { return t_held != nullptr; }

void PrintError(std::string text) {
    const std::string line = ErrorLine(std::move(text)) + "\n";
    if (t_held != nullptr) {
        t_held->m_lines += line;
    } else {
        WriteAll(STDERR_FILENO, line);
    }
}

ExitStatus UsageError(const std::string& text) {
    PrintError(text);
    WriteAll(STDERR_FILENO, "Try 'corvan --help' for more information.\n");
    return ExitStatus::Refused;
}

}  // namespace cli
