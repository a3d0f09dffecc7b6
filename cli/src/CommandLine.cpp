#include "cli/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace cli {
namespace {

// The settings dialog accepts speed limits up to this many kilobytes per second.
constexpr double kMaxLimitRateKbps = 200000000.0;
constexpr ULONGLONG kMaxBufferSize = 64ULL * 1024 * 1024;

std::optional<ULONGLONG> ParseUnsigned(std::string_view text, ULONGLONG max) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

std::optional<double> ParseRate(std::string_view text) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0.0 ||
        value > kMaxLimitRateKbps) {
        return std::nullopt;
    }
    return value;
}

std::optional<DWORD> ParseScheme(std::string_view text) {
    std::string name(text);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (name == "basic") return WINHTTP_AUTH_SCHEME_BASIC;
    if (name == "ntlm") return WINHTTP_AUTH_SCHEME_NTLM;
    if (name == "passport") return WINHTTP_AUTH_SCHEME_PASSPORT;
    if (name == "digest") return WINHTTP_AUTH_SCHEME_DIGEST;
    if (name == "negotiate") return WINHTTP_AUTH_SCHEME_NEGOTIATE;
    return std::nullopt;
}

std::optional<Credentials> ParseCredentials(std::string_view text) {
    const std::size_t colon = text.find(':');
    Credentials credentials{std::string(text.substr(0, colon)), std::nullopt};
    if (credentials.userName.empty()) return std::nullopt;
    if (colon != std::string_view::npos) credentials.password = std::string(text.substr(colon + 1));
    return credentials;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string SetText(std::string_view value, std::string_view shown, std::optional<std::string>& field) {
    if (HasLineBreak(value)) return "the value of '" + std::string(shown) + "' has a line break";
    field = std::string(value);
    return {};
}

std::string SetCredentials(std::string_view value, std::string_view shown, std::optional<Credentials>& field) {
    field = ParseCredentials(value);
    if (!field) return "the user name of '" + std::string(shown) + "' is empty";
    return {};
}

std::string SetScheme(std::string_view value, DWORD& field) {
    const std::optional<DWORD> scheme = ParseScheme(value);
    if (!scheme) return "unknown scheme '" + std::string(value) + "' (basic, ntlm, passport, digest, negotiate)";
    field = *scheme;
    return {};
}

using O = OptionDefinition;
using V = ValueKind;
using G = OptionGroup;

constexpr std::string_view kSchemes = "basic ntlm passport digest negotiate";

constexpr std::array kOptions{
    O{"output", 'o', V::File, "FILE", {}, G::Target, "write into FILE",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.output = std::string(v);
          if (o.output.empty()) return "the target file name is empty";
          return {};
      }},
    O{"resume-from", 'C', V::Text, "N", {}, G::Target, "resume at byte offset N",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.resumeFrom = ParseUnsigned(v, ~0ULL);
          if (!o.resumeFrom) return "'" + std::string(v) + "' is not a byte offset";
          return {};
      }},
    O{"continue", 'c', V::None, {}, {}, G::Target, "resume at the size of the existing FILE",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.continueDownload = true;
          return {};
      }},
    O{"overwrite", 0, V::None, {}, {}, G::Target, "replace an existing FILE without asking",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.overwrite = true;
          return {};
      }},
    O{"limit-rate", 0, V::Text, "KBPS", {}, G::Transfer, "at most KBPS kilobytes per second (0: no limit)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.limitRateKbps = ParseRate(v);
          if (!o.limitRateKbps) return "'" + std::string(v) + "' is not a rate from 0 to 200000000 KB/s";
          return {};
      }},
    O{"buffer-size", 0, V::Text, "N", {}, G::Transfer,
      "read N bytes at a time (default 262144, 16384 or less\nwith a speed limit)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          const std::optional<ULONGLONG> size = ParseUnsigned(v, kMaxBufferSize);
          if (!size || *size == 0) return "'" + std::string(v) + "' is not a buffer size from 1 to 67108864";
          o.bufferSize = static_cast<DWORD>(*size);
          return {};
      }},
    O{"no-redirect", 0, V::None, {}, {}, G::Transfer, "do not follow redirects",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.noRedirect = true;
          return {};
      }},
    O{"referrer", 0, V::Text, "URL", {}, G::Transfer, "send this Referer",
      [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.referrer); }},
    O{"accept", 0, V::Text, "TYPES", {}, G::Transfer, "accepted types, separated by commas (default */*)",
      [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.acceptTypes); }},
    O{"user-agent", 0, V::Text, "TEXT", {}, G::Transfer, "send this User-Agent (default corvan)",
      [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.userAgent); }},
    O{"request", 'X', V::Text, "VERB", {}, G::Transfer, "use this request method (default GET)",
      [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.verb); }},
    O{"http-version", 0, V::Words, "TEXT", "HTTP/1.0 HTTP/1.1", G::Transfer,
      "use this HTTP version (for example HTTP/1.0)",
      [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.httpVersion); }},
    O{"user", 'u', V::Text, "USER[:PASSWORD]", {}, G::Authentication,
      "server credentials (password: CORVAN_PASSWORD, or asked)",
      [](std::string_view v, std::string_view s, Options& o) { return SetCredentials(v, s, o.server); }},
    O{"proxy-user", 0, V::Text, "USER[:PASSWORD]", {}, G::Authentication,
      "proxy credentials (password: CORVAN_PROXY_PASSWORD)",
      [](std::string_view v, std::string_view s, Options& o) { return SetCredentials(v, s, o.proxy); }},
    O{"auth", 0, V::Words, "SCHEME", kSchemes, G::Authentication,
      "server scheme sent up front: basic (default), ntlm,\npassport, digest, negotiate",
      [](std::string_view v, std::string_view, Options& o) { return SetScheme(v, o.serverScheme); }},
    O{"proxy-auth", 0, V::Words, "SCHEME", kSchemes, G::Authentication, "the same for the proxy",
      [](std::string_view v, std::string_view, Options& o) { return SetScheme(v, o.proxyScheme); }},
    O{"no-preauth", 0, V::None, {}, {}, G::Authentication, "send no server credentials before being asked",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.serverPreauth = false;
          return {};
      }},
    O{"no-proxy-preauth", 0, V::None, {}, {}, G::Authentication, "send no proxy credentials before being asked",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.proxyPreauth = false;
          return {};
      }},
    O{"proxy", 0, V::Text, "HOST[:PORT]", {}, G::Proxy, "use this proxy (default: http_proxy, https_proxy, no_proxy)",
      [](std::string_view v, std::string_view s, Options& o) -> std::string {
          if (v.empty()) return "the proxy name is empty";
          return SetText(v, s, o.proxyServer);
      }},
    O{"direct", 0, V::None, {}, {}, G::Proxy, "use no proxy",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.direct = true;
          return {};
      }},
    O{"cacert", 0, V::File, "FILE", {}, G::Certificates, "trust the authorities in this PEM file",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.caCert = std::string(v);
          return {};
      }},
    O{"client-cert", 0, V::File, "FILE", {}, G::Certificates,
      "client certificate, PEM with its key or PKCS#12\n(password: CORVAN_CERT_PASSWORD)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.clientCert = std::string(v);
          return {};
      }},
    O{"client-key", 0, V::File, "FILE", {}, G::Certificates, "the client certificate's key, PEM",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.clientKey = std::string(v);
          return {};
      }},
    O{"ignore-unknown-ca", 0, V::None, {}, {}, G::Certificates,
      "accept a server certificate from an unknown authority",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.ignoreUnknownCa = true;
          return {};
      }},
    O{"ignore-wrong-usage", 0, V::None, {}, {}, G::Certificates, "accept a server certificate made for another use",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.ignoreWrongUsage = true;
          return {};
      }},
    O{"ignore-cn-invalid", 0, V::None, {}, {}, G::Certificates,
      "accept a server certificate for another host name",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.ignoreCnInvalid = true;
          return {};
      }},
    O{"ignore-date-invalid", 0, V::None, {}, {}, G::Certificates,
      "accept an expired or not yet valid server certificate",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.ignoreDateInvalid = true;
          return {};
      }},
    O{"quiet", 'q', V::None, {}, {}, G::Other, "show nothing but errors",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.quiet = true;
          return {};
      }},
    O{"version", 0, V::None, {}, {}, G::Other, "show the version",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.action = Action::Version;
          return {};
      }},
    O{"help", 0, V::None, {}, {}, G::Other, "show this text",
      [](std::string_view, std::string_view, Options& o) -> std::string {
          o.action = Action::Help;
          return {};
      }},
};

// getopt_long's code for an option: its short letter, else a number past every letter.
int CodeOf(std::size_t index) {
    return kOptions[index].shortName != 0 ? kOptions[index].shortName : 256 + static_cast<int>(index);
}

const OptionDefinition* FindByCode(int code) {
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        if (CodeOf(i) == code) return &kOptions[i];
    }
    return nullptr;
}

// One option as written, or a positional argument (option null). value points into the
// argument list itself, so that a password can be blanked where it stands.
struct Occurrence {
    const OptionDefinition* option;
    char* value;  // null for a flag
};

std::string Shown(const OptionDefinition& option) { return "--" + std::string(option.longName); }

std::string LongNameWritten(std::string_view argument) {
    return std::string(argument.substr(0, argument.find('=')));
}

// Long options as --name VALUE or --name=VALUE (never abbreviated), short ones bundled
// (-qc) or with the value attached (-C100) or following; "--" ends the options, and "-"
// is an argument. argv[0] is the program name. Calls visit for each in order; stops at
// the first argument that cannot be read and returns why.
std::string Scan(std::vector<char*>& argv, const std::function<void(const Occurrence&)>& visit) {
    // In order ("-"): arguments come back as code 1, so nothing is permuted and
    // POSIXLY_CORRECT changes nothing. ":": getopt prints nothing itself.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const bool takesValue = kOptions[i].value != ValueKind::None;
        if (kOptions[i].shortName != 0) {
            shortOptions += kOptions[i].shortName;
            if (takesValue) shortOptions += ':';
        }
        longOptions.push_back({kOptions[i].longName.data(), takesValue ? required_argument : no_argument, nullptr,
                               CodeOf(i)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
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
                return "unknown option '" + (writtenLong ? LongNameWritten(last) : "-" + std::string(1, static_cast<char>(optopt))) + "'";
            }
            const std::string shown = writtenLong ? Shown(*option) : "-" + std::string(1, option->shortName);
            return code == ':' ? "option '" + shown + "' needs a value" : "option '" + shown + "' takes no value";
        }
        const OptionDefinition* option = FindByCode(code);
        if (longIndex >= 0) {
            const bool valueApart = optarg != nullptr && optarg == at(optind - 1);
            const std::string written = LongNameWritten(valueApart ? at(optind - 2) : at(optind - 1));
            if (written != Shown(*option)) return "unknown option '" + written + "'";
        }
        visit({option, optarg});
    }
    for (int i = optind; i < argc; ++i) visit({nullptr, at(i)});
    return {};
}

std::string CheckCombinations(const Options& options, std::size_t positionals, bool outputOption) {
    if (positionals > 2) return "too many arguments";
    if (positionals == 2 && outputOption) return "the target is given both as FILE and with --output";
    if (options.url.empty()) return "no URL given";
    if (options.resumeFrom && options.continueDownload) return "--resume-from and --continue exclude each other";
    if (options.proxyServer && options.direct) return "--proxy and --direct exclude each other";
    if (!options.clientKey.empty() && options.clientCert.empty()) return "--client-key needs --client-cert";
    return {};
}

void AppendHelpLine(std::string& text, const OptionDefinition& option) {
    constexpr std::size_t kHelpColumn = 29;
    std::string left = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : std::string(6, ' ');
    left += Shown(option);
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    const std::string indent(kHelpColumn, ' ');
    text += left;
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

std::span<const OptionDefinition> OptionTable() { return kOptions; }

ParseResult ParseCommandLine(std::span<const std::string_view> args) {
    std::vector<std::string> storage(args.begin(), args.end());
    std::vector<char*> argv{const_cast<char*>("corvan")};
    for (std::string& arg : storage) argv.push_back(arg.data());

    Options options;
    std::size_t positionals = 0;
    bool outputOption = false;
    std::string error;
    const std::string scanError = Scan(argv, [&](const Occurrence& occurrence) {
        if (!error.empty()) return;
        if (occurrence.option == nullptr) {
            if (positionals == 0) options.url = occurrence.value;
            if (positionals == 1) options.output = occurrence.value;
            ++positionals;
            return;
        }
        if (occurrence.option->longName == "output") outputOption = true;
        const std::string_view value = occurrence.value != nullptr ? occurrence.value : "";
        error = occurrence.option->apply(value, Shown(*occurrence.option), options);
    });
    if (!scanError.empty()) return {std::nullopt, scanError};
    if (!error.empty()) return {std::nullopt, error};
    if (options.action != Action::Download) return {options, {}};
    if (positionals == 2 && options.output.empty()) return {std::nullopt, "the target file name is empty"};
    if (std::string combination = CheckCombinations(options, positionals, outputOption); !combination.empty()) {
        return {std::nullopt, combination};
    }
    return {options, {}};
}

void BlankCommandLinePasswords(int argc, char** argv) {
    if (argc < 2) return;
    std::vector<char*> pointers(argv, argv + argc);
    Scan(pointers, [](const Occurrence& occurrence) {
        if (occurrence.option == nullptr ||
            (occurrence.option->longName != "user" && occurrence.option->longName != "proxy-user")) {
            return;
        }
        if (char* colon = std::strchr(occurrence.value, ':')) std::memset(colon + 1, ' ', std::strlen(colon + 1));
    });
}

std::string UsageText() {
    std::string text = "Usage: corvan [OPTIONS] URL [FILE]\n"
                       "Downloads URL over HTTP or HTTPS into FILE (default: the file name the URL ends in).\n";
    std::optional<OptionGroup> group;
    for (const OptionDefinition& option : kOptions) {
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
