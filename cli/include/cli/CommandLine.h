// The command line of corvan: what a user asked for, read without touching the system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace cli {

enum class Action { Download, Help, Version };

struct Credentials {
    std::string userName;
    std::optional<std::string> password;  // none: from the environment or asked for

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// --checksum ALGO=HEX: the digest the finished file must have.
struct Checksum {
    std::string algorithm;  // sha256, sha512, sha1 or md5
    std::string hex;        // lower case

    friend bool operator==(const Checksum&, const Checksum&) = default;
};

struct Options {
    Action action = Action::Download;
    std::vector<std::string> urls;
    std::string inputFile;  // -i: more URLs, one a line ("-": standard input)
    std::string output;     // empty: the name the URL shows; "-" standard output
    std::optional<ULONGLONG> resumeFrom;
    bool continueDownload = false;
    std::optional<double> limitRateKbps;  // 0: no limit
    std::optional<DWORD> bufferSize;
    std::optional<Credentials> server;
    std::optional<Credentials> proxy;
    std::optional<std::string> proxyServer;
    bool direct = false;
    DWORD serverScheme = WINHTTP_AUTH_SCHEME_BASIC;
    DWORD proxyScheme = WINHTTP_AUTH_SCHEME_BASIC;
    bool serverPreauth = true;
    bool proxyPreauth = true;
    bool followRedirects = true;
    std::optional<std::string> referrer;
    std::optional<std::string> acceptTypes;
    std::optional<std::string> userAgent;
    std::optional<std::string> verb;
    std::optional<std::string> httpVersion;
    bool ignoreUnknownCa = false;
    bool ignoreWrongUsage = false;
    bool ignoreCnInvalid = false;
    bool ignoreDateInvalid = false;
    std::string clientCert;
    std::string clientKey;
    std::string caCert;
    bool overwrite = false;
    bool quiet = false;
    unsigned retries = 2;
    unsigned parallel = 1;                    // -Z: downloads of the list run at once
    unsigned split = 1;                       // connections one file is fetched over at once
    ULONGLONG minSplitSize = 1024 * 1024;     // no range of a split file is cut smaller
    std::optional<double> retryDelaySeconds;  // none: back-off from 1 s, doubling, at most 60 s
    std::optional<double> maxTimeSeconds;
    std::optional<Checksum> checksum;

    friend bool operator==(const Options&, const Options&) = default;
};

// What an option's value is, for the help text and the shell's completion.
enum class ValueKind {
    None,   // a flag
    File,   // a local file name
    Words,  // one of OptionDefinition::words
    Text,
};

enum class OptionGroup { Target, Transfer, Authentication, Proxy, Certificates, Other };

enum class OptionFlag {
    None,
    // The value's part after its first ':' is a password, blanked from the argument list.
    Secret,
    // A flag with a "--no-" form too, which clears it.
    Negatable,
};

// Reads a value no member rule serves; the error text when it is unusable. shown is the
// option's name as "--" and its long name.
using OptionReader = std::string (*)(std::string_view value, std::string_view shown, Options& options);

// What an option sets, and so how its value is read: a flag is set (cleared by its "--no-"
// form); a file name is kept as given; a text may hold no control character; credentials
// are USER[:PASSWORD]; a whole or decimal number must lie within the option's bounds; an
// action replaces the download; anything else has a reader of its own.
using OptionField = std::variant<bool Options::*, std::string Options::*, std::optional<std::string> Options::*,
    std::optional<Credentials> Options::*, std::optional<ULONGLONG> Options::*, std::optional<DWORD> Options::*,
    unsigned Options::*, std::optional<double> Options::*, Action, OptionReader>;

// What a refusal calls the value ("'x' is not <what>" for a number, "<what> is empty" for a
// file name or text that must not be empty), and the bounds of a number.
struct ValueRule {
    std::string_view what;
    double min = 0.0;
    double max = 0.0;
};

// One option: how it is written, what it sets, and how --help explains it.
struct OptionDefinition {
    std::string_view longName;
    char shortName;  // 0: none
    ValueKind value;
    std::string_view valueName;  // shown after the name in --help; empty for a flag
    std::string_view words;      // the values, separated by spaces, for ValueKind::Words
    OptionGroup group;
    // Lines after the first are separated by '\n'. Of a negatable flag that is set by
    // default, what its "--no-" form does.
    std::string_view help;
    OptionField field;
    ValueRule rule = {};
    OptionFlag flag = OptionFlag::None;
};

// Every option of corvan, in the order --help shows them.
std::span<const OptionDefinition> OptionTable();

// The long names the option is written with: "--NAME", and "--no-NAME" when it is negatable.
std::vector<std::string> LongNames(const OptionDefinition& option);
// The name --help shows: of a negatable flag the form that changes its default.
std::string HelpName(const OptionDefinition& option);

// Sets what the option sets from its value (empty for a flag), cleared where the "--no-"
// form was written; the error text when the value is unusable.
std::string ApplyOption(const OptionDefinition& option, std::string_view value, bool negated, Options& options);

struct ParseResult {
    std::optional<Options> options;  // none: a usage error, described in error
    std::string error;
};

// Reads the arguments that follow the program name.
ParseResult ParseCommandLine(std::span<const std::string_view> args);

// Overwrites, in place, the passwords that -u/--user and --proxy-user carry after their
// first ':', and those of URLs (http://user:password@host/), so that the process list
// never shows them. argv as main receives it.
void BlankCommandLinePasswords(int argc, char** argv);

// The --help text.
std::string UsageText();

// "-" (standard output) and "/dev/null" take the body without a file to write in place.
inline bool IsStreamOutput(const std::string& output) { return output == "-" || output == "/dev/null"; }

}  // namespace cli
