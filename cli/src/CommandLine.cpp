/*
 * Turns corvan's arguments into Options, blanks passwords in the argument list itself, and builds
 * the help text, all from OptionTable(). Parsing and blanking both go through Scan, which feeds
 * getopt_long from that table and hands each option or positional to a callback, so both read a
 * command line the same way. ParseCommandLine lets ApplyOption fill in the Options, then tells
 * FILE from URL, and checks combinations last, when everything is known. Blanking overwrites the
 * strings it is given, so a caller that still needs them must copy them first.
 */
#include "cli/CommandLine.h"
#include "cli/UrlParts.h"
#include "tolvarn2/platform/UrlAuthority.h"

#include <getopt.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace tolvarn2;

namespace cli {
namespace {

// getopt_long's code for an option: its short letter, else a number past every letter; its
// "--no-" form adds a bit of its own.
constexpr int kNegatedBit = 1 << 12;

// An option without a letter gets 256 plus its index, so index 3 gives 259. Indexes must stay
// below 3840, or the sum would reach kNegatedBit (4096) and pass for a "--no-" form.
int CodeOf(std::size_t index) {
    const OptionDefinition& option = OptionTable()[index];
    return option.shortName != 0 ? option.shortName : 256 + static_cast<int>(index);
}

// Ignores kNegatedBit, so 259 and 259 + 4096 find the same option. Returns null for a code no
// option has, such as the 0 that getopt leaves in optopt for an unknown long name.
const OptionDefinition* FindByCode(int code) {
    for (std::size_t i = 0; i < OptionTable().size(); ++i) {
        if (CodeOf(i) == (code & ~kNegatedBit)) return &OptionTable()[i];
    }
    return nullptr;
}

// One option as written, or a positional argument (option null). value points into the
// argument list itself, so that a password can be blanked where it stands.
struct Occurrence {
    const OptionDefinition* option;
    char* value;  // null for a flag
    bool negated = false;
};

std::string Shown(const OptionDefinition& option, bool negated) {
    return (negated ? "--no-" : "--") + std::string(option.longName);
}

std::string LongNameWritten(std::string_view argument) { return std::string(argument.substr(0, argument.find('='))); }

// Long options as --name VALUE or --name=VALUE (never abbreviated), short ones bundled
// (-qc) or with the value attached (-C100) or following; "--" ends the options, and "-"
// is an argument. argv[0] is the program name. Calls visit for each in order; stops at
// the first argument that cannot be read and returns why.
std::string Scan(std::vector<char*>& argv, const std::function<void(const Occurrence&)>& visit) {
    // In order ("-"): arguments come back as code 1, so nothing is permuted and
    // POSIXLY_CORRECT changes nothing. ":": getopt prints nothing itself.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    const std::span<const OptionDefinition> table = OptionTable();
    std::vector<std::string> negatedNames;
    negatedNames.reserve(table.size());  // never moved: getopt keeps pointers to them
    for (std::size_t i = 0; i < table.size(); ++i) {
        const bool takesValue = table[i].value != ValueKind::None;
        if (table[i].shortName != 0) {
            shortOptions += table[i].shortName;
            if (takesValue) shortOptions += ':';
        }
        // getopt reads the name as a C string, so longName must view text that ends in a null.
        // With the null flag pointer, getopt_long returns the code instead of storing it.
        longOptions.push_back(
            {table[i].longName.data(), takesValue ? required_argument : no_argument, nullptr, CodeOf(i)});
        if (table[i].flag == OptionFlag::Negatable) {
            negatedNames.push_back("no-" + std::string(table[i].longName));
            longOptions.push_back({negatedNames.back().c_str(), no_argument, nullptr, CodeOf(i) | kNegatedBit});
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt expects a null after the last argument, as in main's argv, and argc leaves it out. It
    // stays in the caller's vector, so each Scan needs a fresh one.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    // Needed because Scan runs once to blank and again to parse, while getopt keeps its position
    // in globals.
    optind = 0;  // a full restart of getopt's state
    opterr = 0;
    const auto at = [&argv](int index) { return argv[static_cast<std::size_t>(index)]; };
    for (;;) {
        int longIndex = -1;
        const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), &longIndex);
        if (code == -1) break;
        const std::string_view last = at(optind - 1);
        if (code == 1) {
            visit({nullptr, optarg});
            continue;
        }
        if (code == '?' || code == ':') {
            const OptionDefinition* option = FindByCode(optopt);
            const bool writtenLong = last.rfind("--", 0) == 0;
            if (option == nullptr) {
                return "unknown option '" +
                       (writtenLong ? LongNameWritten(last) : "-" + std::string(1, static_cast<char>(optopt))) + "'";
            }
            const std::string shown =
                writtenLong ? Shown(*option, (optopt & kNegatedBit) != 0) : "-" + std::string(1, option->shortName);
            // ':' means that the value is missing. '?' for a known option comes from a long flag
            // written with a value, such as "--name=x".
            return code == ':' ? "option '" + shown + "' needs a value" : "option '" + shown + "' takes no value";
        }
        const OptionDefinition* option = FindByCode(code);
        const bool negated = (code & kNegatedBit) != 0;
        if (longIndex >= 0) {
            // A value in the next argument is that whole argument, so optarg equals its pointer
            // and the name stands one place earlier. For "--name=VALUE" optarg points inside the
            // argument that holds the name.
            const bool valueApart = optarg != nullptr && optarg == at(optind - 1);
            const std::string written = LongNameWritten(valueApart ? at(optind - 2) : at(optind - 1));
            // getopt_long accepts unique abbreviations, so the name as written is compared with
            // the full one: "--outp x" would resolve to "--output" and is refused here.
            if (written != Shown(*option, negated)) return "unknown option '" + written + "'";
        }
        visit({option, optarg, negated});
    }
    // After "--" the rest is positional even where it starts with a dash. Without "--", optind
    // already equals argc and nothing is left.
    for (int i = optind; i < argc; ++i) visit({nullptr, at(i)});
    return {};
}

// Returns the first conflict found, or an empty string. An input file counts as several URLs
// whatever it holds, because it is not read until the run starts.
std::string CheckCombinations(const Options& options, bool outputOption) {
    if (options.urls.empty() && options.inputFile.empty()) return "no URL given";
    if (options.resumeFrom && options.continueDownload) return "--resume-from and --continue exclude each other";
    if (options.proxyServer && options.direct) return "--proxy and --direct exclude each other";
    if (!options.clientKey.empty() && options.clientCert.empty()) return "--client-key needs --client-cert";
    if (options.output == "-" && (options.resumeFrom || options.continueDownload)) {
        return "standard output cannot be resumed";
    }
    if (options.urls.size() > 1 || !options.inputFile.empty()) {
        if (outputOption && !IsStreamOutput(options.output)) {
            return "several URLs go each into the name its URL ends in; --output takes only - or /dev/null";
        }
        if (options.resumeFrom) return "--resume-from is for one URL";
        if (options.checksum) return "--checksum is for one URL";
        // Bodies written at once would interleave.
        if (options.parallel > 1 && options.output == "-") return "--parallel cannot share standard output";
    }
    return {};
}

void AppendHelpLine(std::string& text, const OptionDefinition& option) {
    constexpr std::size_t kHelpColumn = 29;
    std::string left = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : std::string(6, ' ');
    left += HelpName(option);
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    const std::string indent(kHelpColumn, ' ');
    text += left;
    // The help starts at column 29: a left part of 20 characters gets 9 spaces, and one of 29 or
    // more moves the help to the next line, under the same column.
    if (left.size() < kHelpColumn) {
        text += std::string(kHelpColumn - left.size(), ' ');
    } else if (left.size() == kHelpColumn - 1) {
        text += ' ';
    } else {
        text += "\n" + indent;
    }
    std::string_view help = option.help;
    for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
        text += std::string(help.substr(0, end)) + "\n" + indent;
        help.remove_prefix(end + 1);
    }
    text += std::string(help) + "\n";
}

constexpr std::string_view GroupTitle(OptionGroup group) {
    switch (group) {
        case OptionGroup::Target:
            return "Target:";
        case OptionGroup::Transfer:
            return "Transfer:";
        case OptionGroup::Authentication:
            return "Authentication:";
        case OptionGroup::Proxy:
            return "Proxy:";
        case OptionGroup::Certificates:
            return "Certificates:";
        case OptionGroup::Other:
            return "Other:";
    }
    return {};
}

}  // namespace

ParseResult ParseCommandLine(std::span<const std::string_view> args) {
    // Copies, because getopt needs null-terminated strings and a view need not be one. They must
    // outlive Scan, since argv points into them.
    std::vector<std::string> storage(args.begin(), args.end());
    std::vector<char*> argv{const_cast<char*>("corvan")};
    for (std::string& arg : storage) argv.push_back(arg.data());

    Options options;
    std::vector<std::string> positionals;
    bool outputOption = false;
    std::string error;
    const std::string scanError = Scan(argv, [&](const Occurrence& occurrence) {
        // The first ApplyOption error is kept and later occurrences are ignored, but Scan runs on,
        // so an unreadable argument further along is reported instead.
        if (!error.empty()) return;
        if (occurrence.option == nullptr) {
            positionals.emplace_back(occurrence.value);
            return;
        }
        if (occurrence.option->longName == "output") outputOption = true;
        const std::string_view value = occurrence.value != nullptr ? occurrence.value : "";
        error = ApplyOption(*occurrence.option, value, occurrence.negated, options);
    });
    if (!scanError.empty()) return {std::nullopt, scanError};
    if (!error.empty()) return {std::nullopt, error};
    if (options.action != Action::Download) return {options, {}};
    // URL FILE, unless the second names a scheme: then both are URLs, as are three or more.
    if (positionals.size() == 2 && positionals[1].find("://") == std::string::npos) {
        if (outputOption) return {std::nullopt, "the target is given both as FILE and with --output"};
        if (positionals[1].empty()) return {std::nullopt, "the target file name is empty"};
        options.output = positionals[1];
        positionals.pop_back();
    }
    options.urls = std::move(positionals);
    if (std::string combination = CheckCombinations(options, outputOption); !combination.empty()) {
        return {std::nullopt, combination};
    }
    return {options, {}};
}

// Spaces replace the password in place, so each string keeps its length: the Secret value
// "user:abc" becomes "user:" and three spaces. A Secret option must take a value, because strchr
// cannot be given null.
void BlankCommandLinePasswords(int argc, char** argv) {
    if (argc < 2) return;
    // Copies the pointers, not the strings: the blanking reaches the caller's arguments, while the
    // null that Scan appends stays in this vector.
    std::vector<char*> pointers(argv, argv + argc);
    Scan(pointers, [](const Occurrence& occurrence) {
        if (occurrence.option == nullptr) {
            if (const std::optional<TextSpan> password = UrlPasswordSpan(occurrence.value)) {
                std::memset(occurrence.value + password->offset, ' ', password->length);
            }
            return;
        }
        if (occurrence.option->flag != OptionFlag::Secret) return;
        if (char* colon = std::strchr(occurrence.value, ':')) std::memset(colon + 1, ' ', std::strlen(colon + 1));
    });
}

std::string UsageText() {
    std::string text =
        "Usage: corvan [OPTIONS] URL [FILE]\n"
        "       corvan [OPTIONS] URL... | -i FILE\n"
        "Downloads URL over HTTP or HTTPS into FILE (default: the file name the URL ends in),\n"
        "or several URLs one after another, each into the name it ends in.\n";
    std::optional<OptionGroup> group;
    for (const OptionDefinition& option : OptionTable()) {
        // A title is printed whenever the group differs from the previous option's, so the options
        // of a group must stand together in the table or its title would repeat.
        if (option.group != group) {
            text += (group ? "" : "\n") + std::string(GroupTitle(option.group)) + "\n";
            group = option.group;
        }
        AppendHelpLine(text, option);
    }
    text += "\nExit status: 0 downloaded, 1 the download failed, 2 usage error or refused,\n130 interrupted.\n";
    return text;
}

}  // namespace cli
