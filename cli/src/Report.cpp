#include "Report.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "Terminal.h"
#include "platform/AsciiText.h"
#include "progress/ControlCharacters.h"

namespace cli {
namespace {

thread_local HeldMessages* t_held = nullptr;

}  // namespace

HeldMessages::HeldMessages() : m_outer(t_held) { t_held = this; }

HeldMessages::~HeldMessages() { t_held = m_outer; }

std::string HeldMessages::Take() { return std::exchange(m_lines, std::string()); }

void PrintError(std::string text) {
    text.erase(text.find_last_not_of(platform::kWhiteSpace) + 1);
    const std::string line = "corvan: " + progress::VisibleText(text) + "\n";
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
