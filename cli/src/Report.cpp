#include "Report.h"

#include <unistd.h>

#include <cctype>

#include "Terminal.h"
#include "progress/ControlCharacters.h"

namespace cli {

void PrintError(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    WriteAll(STDERR_FILENO, "corvan: " + progress::VisibleText(text) + "\n");
}

ExitStatus UsageError(const std::string& text) {
    PrintError(text);
    WriteAll(STDERR_FILENO, "Try 'corvan --help' for more information.\n");
    return ExitStatus::Refused;
}

}  // namespace cli
