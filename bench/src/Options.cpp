/*
 * Turns argv into an Options value by walking it in pairs of a name and its value, starting from
 * the defaults in the struct. Paths and texts are copied as given, while numbers, round bounds and
 * section lists go through small parsers that return false on unusable text. The first error
 * prints a message and ends the parse with no options, so a caller never sees a half-filled
 * result. A repeated option simply overwrites the earlier one.
 */
#include "Options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace bench {
namespace {

// The defaults and section names here are plain text. They repeat the initializers in Options and
// the names in ParseSections, so a change to either has to be made here too.
constexpr const char* kUsage =
    "Usage: tolvarn_bench --corvan PATH [OPTIONS]\n"
    "Measures corvan (and the progress dialog) against curl, wget, aria2c and cat on loopback,\n"
    "and against curl, wget and aria2c across an emulated link between two network namespaces.\n"
    "  --corvan PATH        the command-line downloader to measure\n"
    "  --dialog PATH        the headless progress-dialog host (without it: no dialog section)\n"
    "  --floor PATH         a program that only loads libcurl: its peak RSS is shown as the floor\n"
    "  --window-floor PATH  a program that only shows a Qt window: shown as the dialog's floor\n"
    "  --results FILE       write the Markdown results here as well as to stdout\n"
    "  --label TEXT         say what is measured (a commit, say) in the results\n"
    "  --logs DIR           keep each tool's messages in DIR\n"
    "  --tmpfs DIR          where the served files and the downloads live (default /dev/shm)\n"
    "  --size BYTES         size of the throughput file (default 1073741824)\n"
    "  --runs N[-M]         rounds of throughput: at least N, up to M while a goal is undecided\n"
    "                       (default 9-19; N alone: exactly N)\n"
    "  --https-runs N[-M]   rounds of HTTPS (default 9-19)\n"
    "  --small-count N      downloads of the 4 KiB file per tool and round (default 500)\n"
    "  --small-runs N[-M]   rounds of the small-file downloads (default 5-11)\n"
    "  --limit-runs N[-M]   rounds of each speed-limit case (default 3-5)\n"
    "  --cancel-runs N[-M]  rounds of the cancel states (default 9)\n"
    "  --dialog-runs N[-M]  rounds of the dialog pairs (default 11-21)\n"
    "  --link-files N       small files in each list across the link (default 200)\n"
    "  --link-runs N[-M]    rounds of each list across the link (default 3-4)\n"
    "  --link-large-runs N[-M]  rounds of the large file and the split cases across the link (default 5-7)\n"
    "  --only LIST          some of throughput,https,small,limit,cancel,dialog,link (comma-separated)\n";

// Accepts text only when the whole of it is one number above zero. from_chars skips no blanks and
// takes no plus sign, and it reports a number too large for the type as an error. "12" passes,
// while "", "0", "-3" and "12k" fail; for "12k" the parse stops at the k, short of the end. The
// value may already be overwritten when this returns false, so callers must drop it.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// "N" (exactly N rounds) or "N-M" (at least N, at most M).
bool ParseBounds(std::string_view text, RoundBounds& bounds) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        // A single number sets both ends, so "7" becomes 7 to 7 and RunRounds never asks whether a
        // goal is undecided.
        if (!ParseNumber(text, bounds.least)) return false;
        bounds.most = bounds.least;
        return true;
    }
    // "9-19" splits into 9 and 19. "-5" fails on the empty text before the dash, "3-4-5" on the
    // "4-5" after it, and "5-3" on the order of the two.
    return ParseNumber(text.substr(0, dash), bounds.least) && ParseNumber(text.substr(dash + 1), bounds.most) &&
           bounds.least <= bounds.most;
}

bool ParseSections(std::string_view text, std::set<Section>& sections) {
    // The set arrives holding every section by default, so it must be emptied first or the list
    // could not narrow the run.
    sections.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos, which takes all that is left. An empty name, as in
        // "link,,small", matches no section and fails the list.
        const std::string_view name = text.substr(0, comma);
        if (name == "throughput") {
            sections.insert(Section::Throughput);
        } else if (name == "https") {
            sections.insert(Section::Https);
        } else if (name == "small") {
            sections.insert(Section::SmallFiles);
        } else if (name == "limit") {
            sections.insert(Section::SpeedLimit);
        } else if (name == "cancel") {
            sections.insert(Section::Cancel);
        } else if (name == "dialog") {
            sections.insert(Section::Dialog);
        } else if (name == "link") {
            sections.insert(Section::Link);
        } else {
            return false;
        }
        // "https,link" leaves "link" for the next pass, and the last name leaves an empty view
        // that ends the loop. One comma at the very end is therefore accepted.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    // An empty list is refused, since it would select nothing to run.
    return !sections.empty();
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Handled before the check for a value because it takes none.
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            return std::nullopt;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "tolvarn_bench: %s needs a value\n%s", argv[i], kUsage);
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, even if it begins with
        // dashes. From here on i points at the value, so the messages below name the option as
        // argv[i - 1].
        const std::string_view value = argv[++i];
        bool ok = true;
        if (name == "--corvan") {
            options.corvan = value;
        } else if (name == "--dialog") {
            options.dialog = value;
        } else if (name == "--floor") {
            options.floor = value;
        } else if (name == "--window-floor") {
            options.windowFloor = value;
        } else if (name == "--results") {
            options.results = value;
        } else if (name == "--label") {
            options.label = value;
        } else if (name == "--logs") {
            options.logs = value;
        } else if (name == "--tmpfs") {
            options.tmpfs = value;
        } else if (name == "--size") {
            ok = ParseNumber(value, options.bigFileBytes);
        } else if (name == "--runs") {
            ok = ParseBounds(value, options.throughputRuns);
        } else if (name == "--https-runs") {
            ok = ParseBounds(value, options.httpsRuns);
        } else if (name == "--small-count") {
            ok = ParseNumber(value, options.smallCount);
        } else if (name == "--small-runs") {
            ok = ParseBounds(value, options.smallRuns);
        } else if (name == "--limit-runs") {
            ok = ParseBounds(value, options.limitRuns);
        } else if (name == "--cancel-runs") {
            ok = ParseBounds(value, options.cancelRuns);
        } else if (name == "--dialog-runs") {
            ok = ParseBounds(value, options.dialogRuns);
        } else if (name == "--link-files") {
            ok = ParseNumber(value, options.linkFiles);
        } else if (name == "--link-runs") {
            ok = ParseBounds(value, options.linkRuns);
        } else if (name == "--link-large-runs") {
            ok = ParseBounds(value, options.linkLargeRuns);
        } else if (name == "--only") {
            ok = ParseSections(value, options.sections);
        } else {
            std::fprintf(stderr, "tolvarn_bench: unknown option %s\n%s", argv[i - 1], kUsage);
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "tolvarn_bench: unusable value for %s\n", argv[i - 1]);
            return std::nullopt;
        }
    }
    // An explicitly empty path counts as missing too. The check waits until the loop is done
    // because options may come in any order.
    if (options.corvan.empty()) {
        std::fprintf(stderr, "tolvarn_bench: --corvan is required\n%s", kUsage);
        return std::nullopt;
    }
    return options;
}

}  // namespace bench
