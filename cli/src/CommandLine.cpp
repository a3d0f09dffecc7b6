#include "cli/CommandLine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace cli {
namespace {

enum class OptionId {
    Output,
    ResumeFrom,
    Continue,
    LimitRate,
    BufferSize,
    User,
    ProxyUser,
    Proxy,
    Direct,
    Auth,
    ProxyAuth,
    NoPreauth,
    NoProxyPreauth,
    NoRedirect,
    Referrer,
    Accept,
    UserAgent,
    Request,
    HttpVersion,
    IgnoreUnknownCa,
    IgnoreWrongUsage,
    IgnoreCnInvalid,
    IgnoreDateInvalid,
    ClientCert,
    ClientKey,
    CaCert,
    Overwrite,
    Quiet,
    Version,
    Help,
};

struct OptionDefinition {
    OptionId id;
    std::string_view longName;
    char shortName;  // 0: none
    bool takesValue;
};

constexpr std::array kOptions{
    OptionDefinition{OptionId::Output, "output", 'o', true},
    OptionDefinition{OptionId::ResumeFrom, "resume-from", 'C', true},
    OptionDefinition{OptionId::Continue, "continue", 'c', false},
    OptionDefinition{OptionId::LimitRate, "limit-rate", 0, true},
    OptionDefinition{OptionId::BufferSize, "buffer-size", 0, true},
    OptionDefinition{OptionId::User, "user", 'u', true},
    OptionDefinition{OptionId::ProxyUser, "proxy-user", 0, true},
    OptionDefinition{OptionId::Proxy, "proxy", 0, true},
    OptionDefinition{OptionId::Direct, "direct", 0, false},
    OptionDefinition{OptionId::Auth, "auth", 0, true},
    OptionDefinition{OptionId::ProxyAuth, "proxy-auth", 0, true},
    OptionDefinition{OptionId::NoPreauth, "no-preauth", 0, false},
    OptionDefinition{OptionId::NoProxyPreauth, "no-proxy-preauth", 0, false},
    OptionDefinition{OptionId::NoRedirect, "no-redirect", 0, false},
    OptionDefinition{OptionId::Referrer, "referrer", 0, true},
    OptionDefinition{OptionId::Accept, "accept", 0, true},
    OptionDefinition{OptionId::UserAgent, "user-agent", 0, true},
    OptionDefinition{OptionId::Request, "request", 'X', true},
    OptionDefinition{OptionId::HttpVersion, "http-version", 0, true},
    OptionDefinition{OptionId::IgnoreUnknownCa, "ignore-unknown-ca", 0, false},
    OptionDefinition{OptionId::IgnoreWrongUsage, "ignore-wrong-usage", 0, false},
    OptionDefinition{OptionId::IgnoreCnInvalid, "ignore-cn-invalid", 0, false},
    OptionDefinition{OptionId::IgnoreDateInvalid, "ignore-date-invalid", 0, false},
    OptionDefinition{OptionId::ClientCert, "client-cert", 0, true},
    OptionDefinition{OptionId::ClientKey, "client-key", 0, true},
    OptionDefinition{OptionId::CaCert, "cacert", 0, true},
    OptionDefinition{OptionId::Overwrite, "overwrite", 0, false},
    OptionDefinition{OptionId::Quiet, "quiet", 'q', false},
    OptionDefinition{OptionId::Version, "version", 0, false},
    OptionDefinition{OptionId::Help, "help", 0, false},
};

// The settings dialog accepts speed limits up to this many kilobytes per second.
constexpr double kMaxLimitRateKbps = 200000000.0;
constexpr ULONGLONG kMaxBufferSize = 64ULL * 1024 * 1024;

const OptionDefinition* FindLong(std::string_view name) {
    const auto* it = std::find_if(kOptions.begin(), kOptions.end(),
                                  [name](const OptionDefinition& option) { return option.longName == name; });
    return it == kOptions.end() ? nullptr : &*it;
}

const OptionDefinition* FindShort(char name) {
    const auto* it = std::find_if(kOptions.begin(), kOptions.end(),
                                  [name](const OptionDefinition& option) { return option.shortName == name; });
    return it == kOptions.end() ? nullptr : &*it;
}

struct Token {
    const OptionDefinition* option;  // null: a positional argument
    std::size_t argIndex;      // the argument that holds the value
    std::size_t valueOffset;   // where the value starts in it
    std::string_view value;
};

struct Tokens {
    std::vector<Token> tokens;
    std::string error;  // set at the first argument that cannot be read
};

// Long options as --name VALUE or --name=VALUE, short ones bundled (-qc) or with the
// value attached (-C100) or following; "--" ends the options, and "-" is an argument.
Tokens Tokenize(std::span<const std::string_view> args) {
    Tokens result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.tokens.push_back({nullptr, i, 0, arg});
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
            const OptionDefinition* option = FindLong(name);
            const std::string shown = "--" + std::string(name);
            if (option == nullptr) {
                result.error = "unknown option '" + shown + "'";
                return result;
            }
            if (equals != std::string_view::npos) {
                if (!option->takesValue) {
                    result.error = "option '" + shown + "' takes no value";
                    return result;
                }
                result.tokens.push_back({option, i, equals + 1, arg.substr(equals + 1)});
            } else if (!option->takesValue) {
                result.tokens.push_back({option, i, 0, {}});
            } else if (i + 1 < args.size()) {
                ++i;
                result.tokens.push_back({option, i, 0, args[i]});
            } else {
                result.error = "option '" + shown + "' needs a value";
                return result;
            }
            continue;
        }
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const OptionDefinition* option = FindShort(arg[j]);
            const std::string shown = std::string("-") + arg[j];
            if (option == nullptr) {
                result.error = "unknown option '" + shown + "'";
                return result;
            }
            if (!option->takesValue) {
                result.tokens.push_back({option, i, 0, {}});
                continue;
            }
            if (j + 1 < arg.size()) {
                result.tokens.push_back({option, i, j + 1, arg.substr(j + 1)});
            } else if (i + 1 < args.size()) {
                ++i;
                result.tokens.push_back({option, i, 0, args[i]});
            } else {
                result.error = "option '" + shown + "' needs a value";
                return result;
            }
            break;
        }
    }
    return result;
}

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

std::string Shown(const OptionDefinition& option) { return "--" + std::string(option.longName); }

// Applies one option; the error text when its value is unusable.
std::string Apply(const Token& token, Options& options) {
    const OptionDefinition& option = *token.option;
    const std::string_view value = token.value;
    const auto text = [&](std::optional<std::string>& field) -> std::string {
        if (HasLineBreak(value)) return "the value of '" + Shown(option) + "' has a line break";
        field = std::string(value);
        return {};
    };
    switch (option.id) {
        case OptionId::Output:
            options.output = std::string(value);
            if (options.output.empty()) return "the target file name is empty";
            return {};
        case OptionId::ResumeFrom:
            options.resumeFrom = ParseUnsigned(value, ~0ULL);
            if (!options.resumeFrom) return "'" + std::string(value) + "' is not a byte offset";
            return {};
        case OptionId::Continue:
            options.continueDownload = true;
            return {};
        case OptionId::LimitRate:
            options.limitRateKbps = ParseRate(value);
            if (!options.limitRateKbps) return "'" + std::string(value) + "' is not a rate from 0 to 200000000 KB/s";
            return {};
        case OptionId::BufferSize: {
            const std::optional<ULONGLONG> size = ParseUnsigned(value, kMaxBufferSize);
            if (!size || *size == 0) return "'" + std::string(value) + "' is not a buffer size from 1 to 67108864";
            options.bufferSize = static_cast<DWORD>(*size);
            return {};
        }
        case OptionId::User:
        case OptionId::ProxyUser: {
            std::optional<Credentials> credentials = ParseCredentials(value);
            if (!credentials) return "the user name of '" + Shown(option) + "' is empty";
            (option.id == OptionId::User ? options.server : options.proxy) = std::move(credentials);
            return {};
        }
        case OptionId::Proxy:
            if (value.empty()) return "the proxy name is empty";
            return text(options.proxyServer);
        case OptionId::Direct:
            options.direct = true;
            return {};
        case OptionId::Auth:
        case OptionId::ProxyAuth: {
            const std::optional<DWORD> scheme = ParseScheme(value);
            if (!scheme) {
                return "unknown scheme '" + std::string(value) + "' (basic, ntlm, passport, digest, negotiate)";
            }
            (option.id == OptionId::Auth ? options.serverScheme : options.proxyScheme) = *scheme;
            return {};
        }
        case OptionId::NoPreauth:
            options.serverPreauth = false;
            return {};
        case OptionId::NoProxyPreauth:
            options.proxyPreauth = false;
            return {};
        case OptionId::NoRedirect:
            options.noRedirect = true;
            return {};
        case OptionId::Referrer:
            return text(options.referrer);
        case OptionId::Accept:
            return text(options.acceptTypes);
        case OptionId::UserAgent:
            return text(options.userAgent);
        case OptionId::Request:
            return text(options.verb);
        case OptionId::HttpVersion:
            return text(options.httpVersion);
        case OptionId::IgnoreUnknownCa:
            options.ignoreUnknownCa = true;
            return {};
        case OptionId::IgnoreWrongUsage:
            options.ignoreWrongUsage = true;
            return {};
        case OptionId::IgnoreCnInvalid:
            options.ignoreCnInvalid = true;
            return {};
        case OptionId::IgnoreDateInvalid:
            options.ignoreDateInvalid = true;
            return {};
        case OptionId::ClientCert:
            options.clientCert = std::string(value);
            return {};
        case OptionId::ClientKey:
            options.clientKey = std::string(value);
            return {};
        case OptionId::CaCert:
            options.caCert = std::string(value);
            return {};
        case OptionId::Overwrite:
            options.overwrite = true;
            return {};
        case OptionId::Quiet:
            options.quiet = true;
            return {};
        case OptionId::Version:
            options.action = Action::Version;
            return {};
        case OptionId::Help:
            options.action = Action::Help;
            return {};
    }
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

}  // namespace

ParseResult ParseCommandLine(std::span<const std::string_view> args) {
    const Tokens tokens = Tokenize(args);
    if (!tokens.error.empty()) return {std::nullopt, tokens.error};

    Options options;
    std::size_t positionals = 0;
    bool outputOption = false;
    for (const Token& token : tokens.tokens) {
        if (token.option == nullptr) {
            if (positionals == 0) options.url = std::string(token.value);
            if (positionals == 1) options.output = std::string(token.value);
            ++positionals;
            continue;
        }
        if (token.option->id == OptionId::Output) outputOption = true;
        if (std::string error = Apply(token, options); !error.empty()) return {std::nullopt, error};
    }
    if (options.action != Action::Download) return {options, {}};
    if (positionals == 2 && options.output.empty()) return {std::nullopt, "the target file name is empty"};
    if (std::string error = CheckCombinations(options, positionals, outputOption); !error.empty()) {
        return {std::nullopt, error};
    }
    return {options, {}};
}

void BlankCommandLinePasswords(int argc, char** argv) {
    if (argc < 2) return;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (const Token& token : Tokenize(args).tokens) {
        if (token.option == nullptr ||
            (token.option->id != OptionId::User && token.option->id != OptionId::ProxyUser)) {
            continue;
        }
        const std::size_t colon = token.value.find(':');
        if (colon == std::string_view::npos) continue;
        char* value = argv[token.argIndex + 1] + token.valueOffset;
        std::memset(value + colon + 1, ' ', token.value.size() - colon - 1);
    }
}

std::string UsageText() {
    return R"(Usage: corvan [OPTIONS] URL [FILE]
Downloads URL over HTTP or HTTPS into FILE (default: the file name the URL ends in).

Target:
  -o, --output FILE          write into FILE
  -C, --resume-from N        resume at byte offset N
  -c, --continue             resume at the size of the existing FILE
      --overwrite            replace an existing FILE without asking
Transfer:
      --limit-rate KBPS      at most KBPS kilobytes per second (0: no limit)
      --buffer-size N        read N bytes at a time (default 262144, 16384 or less
                             with a speed limit)
      --no-redirect          do not follow redirects
      --referrer URL         send this Referer
      --accept TYPES         accepted types, separated by commas (default */*)
      --user-agent TEXT      send this User-Agent (default corvan)
  -X, --request VERB         use this request method (default GET)
      --http-version TEXT    use this HTTP version (for example HTTP/1.0)
Authentication:
  -u, --user USER[:PASSWORD] server credentials (password: CORVAN_PASSWORD, or asked)
      --proxy-user USER[:PASSWORD]
                             proxy credentials (password: CORVAN_PROXY_PASSWORD)
      --auth SCHEME          server scheme sent up front: basic (default), ntlm,
                             passport, digest, negotiate
      --proxy-auth SCHEME    the same for the proxy
      --no-preauth           send no server credentials before being asked
      --no-proxy-preauth     send no proxy credentials before being asked
Proxy:
      --proxy HOST[:PORT]    use this proxy (default: http_proxy, https_proxy, no_proxy)
      --direct               use no proxy
Certificates:
      --cacert FILE          trust the authorities in this PEM file
      --client-cert FILE     client certificate, PEM with its key or PKCS#12
                             (password: CORVAN_CERT_PASSWORD)
      --client-key FILE      the client certificate's key, PEM
      --ignore-unknown-ca    accept a server certificate from an unknown authority
      --ignore-wrong-usage   accept a server certificate made for another use
      --ignore-cn-invalid    accept a server certificate for another host name
      --ignore-date-invalid  accept an expired or not yet valid server certificate
Other:
  -q, --quiet                show nothing but errors
      --version              show the version
      --help                 show this text

Exit status: 0 downloaded, 1 the download failed, 2 usage error or refused,
130 interrupted.
)";
}

}  // namespace cli
