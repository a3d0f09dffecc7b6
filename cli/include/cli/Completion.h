// The bash completion of corvan, written from its option table.
#pragma once

#include <string>

namespace cli {

// A script for bash-completion's completions folder: defines _corvan and registers it.
std::string BashCompletionScript();

}  // namespace cli
