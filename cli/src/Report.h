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
// The text and a pointer to --help; the status of a usage error.
ExitStatus UsageError(const std::string& text);

}  // namespace cli
