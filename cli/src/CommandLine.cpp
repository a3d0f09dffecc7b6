#include "cli/CommandLine.h"
#include "cli/UrlParts.h"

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
constexpr ULONGLONG kMaxRetries = 1000;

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

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

std::string SetText(std::string_view value, std::string_view shown, std::optional<std::string>& field) {
    if (HasControlCharacter(value)) return "the value of '" + std::string(shown) + "' has a control character";
    field = std::string(value);
    return {};
}

// Seconds as a decimal number from min to max.
std::optional<double> ParseSeconds(std::string_view text, double min, double max) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= min && value <= max)) return std::nullopt;
    return value;
}

struct DigestAlgorithm {
    std::string_view name;
    std::size_t hexDigits;
};
constexpr std::array kDigests{DigestAlgorithm{"sha256", 64}, DigestAlgorithm{"sha512", 128},
                              DigestAlgorithm{"sha1", 40}, DigestAlgorithm{"md5", 32}};

std::optional<Checksum> ParseChecksum(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    Checksum checksum{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
    for (std::string* part : {&checksum.algorithm, &checksum.hex}) {
        std::transform(part->begin(), part->end(), part->begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    }
    const auto* digest = std::find_if(kDigests.begin(), kDigests.end(),
                                      [&](const DigestAlgorithm& d) { return d.name == checksum.algorithm; });
    if (digest == kDigests.end() || checksum.hex.size() != digest->hexDigits ||
        !std::all_of(checksum.hex.begin(), checksum.hex.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    return checksum;
}

constexpr std::string_view kHttpVersions = "HTTP/1.0 HTTP/1.1 HTTP/2";

bool IsHttpVersion(std::string_view text) {
    for (std::string_view rest = kHttpVersions; !rest.empty();) {
        const std::size_t space = std::min(rest.find(' '), rest.size());
        if (rest.substr(0, space) == text) return true;
        rest.remove_prefix(std::min(space + 1, rest.size()));
    }
    return false;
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
    O{"output", 'o', V::File, "FILE", {}, G::Target, "write into FILE (\"-\": standard output)",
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
    O{"input-file", 'i', V::File, "FILE", {}, G::Target,
      "download the URLs in FILE, one a line (\"-\": standard\ninput)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.inputFile = std::string(v);
          if (o.inputFile.empty()) return "the input file name is empty";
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
    O{"http-version", 0, V::Words, "VERSION", kHttpVersions, G::Transfer,
      "HTTP/1.0, HTTP/1.1 (default) or HTTP/2 (over TLS,\nwhere the server offers it)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          if (!IsHttpVersion(v)) return "unknown HTTP version '" + std::string(v) + "' (HTTP/1.0, HTTP/1.1, HTTP/2)";
          o.httpVersion = std::string(v);
          return {};
      }},
    O{"max-time", 0, V::Text, "S", {}, G::Transfer, "give up a download after S seconds",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.maxTimeSeconds = ParseSeconds(v, 0.001, 1e9);
          if (!o.maxTimeSeconds) return "'" + std::string(v) + "' is not a number of seconds above 0";
          return {};
      }},
    O{"retry", 0, V::Text, "N", {}, G::Transfer,
      "retry a transient failure N times (default 2, 0: never),\nresuming from the bytes on disk",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          const std::optional<ULONGLONG> count = ParseUnsigned(v, kMaxRetries);
          if (!count) return "'" + std::string(v) + "' is not a retry count from 0 to 1000";
          o.retries = static_cast<unsigned>(*count);
          return {};
      }},
    O{"retry-delay", 0, V::Text, "S", {}, G::Transfer,
      "wait S seconds before each retry (default 1 s,\ndoubling up to 60 s)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.retryDelaySeconds = ParseSeconds(v, 0.0, 3600.0);
          if (!o.retryDelaySeconds) return "'" + std::string(v) + "' is not a delay from 0 to 3600 seconds";
          return {};
      }},
    O{"checksum", 0, V::Text, "ALGO=HEX", {}, G::Transfer,
      "the finished file must have this digest (sha256,\nsha512, sha1, md5)",
      [](std::string_view v, std::string_view, Options& o) -> std::string {
          o.checksum = ParseChecksum(v);
          if (!o.checksum) return "'" + std::string(v) + "' is not ALGO=HEX with ALGO sha256, sha512, sha1 or md5";
          return {};
      }},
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

bool IsStream(const std::string& output) { return output == "-" || output == "/dev/null"; }

std::string CheckCombinations(const Options& options, bool outputOption) {
    if (options.urls.empty() && options.inputFile.empty()) return "no URL given";
    if (options.resumeFrom && options.continueDownload) return "--resume-from and --continue exclude each other";
    if (options.proxyServer && options.direct) return "--proxy and --direct exclude each other";
    if (!options.clientKey.empty() && options.clientCert.empty()) return "--client-key needs --client-cert";
    if (options.output == "-" && (options.resumeFrom || options.continueDownload)) {
        return "standard output cannot be resumed";
    }
    if (options.urls.size() > 1 || !options.inputFile.empty()) {
        if (outputOption && !IsStream(options.output)) {
            return "several URLs go each into the name its URL ends in; --output takes only - or /dev/null";
        }
        if (options.resumeFrom) return "--resume-from is for one URL";
        if (options.checksum) return "--checksum is for one URL";
    }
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
    std::vector<std::string> positionals;
    bool outputOption = false;
    std::string error;
    const std::string scanError = Scan(argv, [&](const Occurrence& occurrence) {
        if (!error.empty()) return;
        if (occurrence.option == nullptr) {
            positionals.emplace_back(occurrence.value);
            return;
        }
        if (occurrence.option->longName == "output") outputOption = true;
        const std::string_view value = occurrence.value != nullptr ? occurrence.value : "";
        error = occurrence.option->apply(value, Shown(*occurrence.option), options);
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

void BlankCommandLinePasswords(int argc, char** argv) {
    if (argc < 2) return;
    std::vector<char*> pointers(argv, argv + argc);
    Scan(pointers, [](const Occurrence& occurrence) {
        if (occurrence.option == nullptr) {
            if (const std::optional<TextSpan> password = UrlPasswordSpan(occurrence.value)) {
                std::memset(occurrence.value + password->offset, ' ', password->length);
            }
            return;
        }
        if (occurrence.option->longName != "user" && occurrence.option->longName != "proxy-user") return;
        if (char* colon = std::strchr(occurrence.value, ':')) std::memset(colon + 1, ' ', std::strlen(colon + 1));
    });
}

std::string UsageText() {
    std::string text = "Usage: corvan [OPTIONS] URL [FILE]\n"
                       "       corvan [OPTIONS] URL... | -i FILE\n"
                       "Downloads URL over HTTP or HTTPS into FILE (default: the file name the URL ends in),\n"
                       "or several URLs one after another, each into the name it ends in.\n";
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
