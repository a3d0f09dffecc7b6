// How corvan tells the user what went wrong, on standard error.
#pragma once

#include <optional>
#include <string>

#include "cli/Corvan.h"

namespace cli {

// Continue with the next step, or leave with this status.
using Step = std::optional<ExitStatus>;

// "corvan: " and the text, trailing white space removed and control characters escaped.
void PrintError(std::string text);
// The line PrintError writes, without its line break.
std::string ErrorLine(std::string text);
// Whether PrintError on this thread collects its lines (a HeldMessages lives here).
bool MessagesHeld();
// While one lives on a thread, PrintError there collects the lines instead of writing them,
// so that a download running beside others shows its messages together at its end.
class HeldMessages {
public:
    HeldMessages();
    ~HeldMessages();
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;
    // The lines collected so far, each ending in a line break; afterwards none.
    std::string Take();

private:
    friend void PrintError(std::string text);
    std::string m_lines;
    HeldMessages* m_outer;
};

// The text and a pointer to --help; the status of a usage error.
ExitStatus UsageError(const std::string& text);

}  // namespace cli
