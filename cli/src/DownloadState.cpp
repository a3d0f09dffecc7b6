/*
 * Holds the small helpers the attempts share: the stream test, the clock behind deadlines and
 * durations, time texts, and the notice about a partial file.
 */
#include "DownloadState.h"

#include <filesystem>
#include <system_error>

#include "Report.h"
#include "tolvarn2/platform/Clock.h"

using namespace tolvarn2;

namespace cli {

bool IsStreamTarget(const Resolved& resolved) { return resolved.target.empty(); }

// Milliseconds since system start, so changing the wall clock does not move a deadline.
ULONGLONG Now() { return GetTickCount64(); }

std::string SecondsText(ULONGLONG milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (const ULONGLONG rest = milliseconds % 1000; rest != 0) {
        // Adding 1000 keeps the leading zeros: 1050 ms leaves 50, which becomes \"1050\", then
        // \"050\", then \"05\", giving \"1.05 s\". As the rest is not zero, the trimming loop
        // meets another digit before the text runs out.
        std::string fraction = std::to_string(rest + 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string MaxTimeText(const Options& options) {
    return SecondsText(static_cast<ULONGLONG>(options.maxTimeSeconds.value_or(0.0) * 1000.0));
}

// The engine keeps a new target that received bytes; a streamed body keeps nothing.
void TellWhatWasKept(const DownloadState& state) {
    if (state.existedBefore || IsStreamTarget(state.resolved)) return;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(state.resolved.target, error);
    if (error || size == 0) return;
    PrintError("kept " + std::to_string(size) + " bytes in '" + state.resolved.target + "'; -c finishes the file");
}

}  // namespace cli
