// The corvan program: reads the command line, downloads, and returns the exit status.
#pragma once

namespace cli {

enum class ExitStatus : int {
    Success = 0,  // downloaded; or the help or version shown
    Failed = 1,   // the engine reported why
    Refused = 2,  // a usage error, or refused before any download
    Interrupted = 130,
};

// argv as main receives it; the passwords in it are blanked at once.
ExitStatus RunCorvan(int argc, char** argv);

}  // namespace cli
