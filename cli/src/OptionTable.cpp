// corvan's options: each one's names, value, help line, and what it sets.
#include "cli/CommandLine.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/AsciiText.h"

namespace cli {
namespace {

// The settings dialog accepts speed limits up to this many kilobytes per second.
constexpr double kMaxLimitRateKbps = 200000000.0;
constexpr ULONGLONG kMaxBufferSize = 64ULL * 1024 * 1024;
constexpr ULONGLONG kMaxRetries = 1000;
constexpr ULONGLONG kMaxParallel = 64;
constexpr ULONGLONG kMaxSplit = 16;
constexpr ULONGLONG kMinSplitSize = 1024;
constexpr ULONGLONG kMaxSplitSize = 1024ULL * 1024 * 1024;

std::optional<ULONGLONG> ParseUnsigned(std::string_view text, ULONGLONG max) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// Bytes, or KiB, MiB or GiB with the suffix K, M or G (either case).
std::optional<ULONGLONG> ParseSize(std::string_view text, ULONGLONG min, ULONGLONG max) {
    ULONGLONG unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                unit = 1024;
                break;
            case 'm':
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'g':
            case 'G':
                unit = 1024 * 1024 * 1024;
                break;
            default:
                break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    const std::optional<ULONGLONG> count = ParseUnsigned(text, max / unit);
    if (!count || *count * unit < min) return std::nullopt;
    return *count * unit;
}

std::optional<DWORD> ParseScheme(std::string_view text) {
    const std::string name = platform::AsciiLowered(text);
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
    return std::any_of(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

std::string SetText(std::string_view value, std::string_view shown, std::optional<std::string>& field) {
    if (HasControlCharacter(value)) return "the value of '" + std::string(shown) + "' has a control character";
    field = std::string(value);
    return {};
}

// A method is a token (RFC 9110, 9.1 and 5.6.2): no space, quote or separator in it.
bool IsToken(std::string_view text) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kMarks.find(c) != std::string_view::npos;
    });
}

std::string SetVerb(std::string_view value, std::string_view shown, std::optional<std::string>& field) {
    if (std::string failure = SetText(value, shown, field); !failure.empty()) return failure;
    if (!IsToken(value)) {
        field.reset();
        return "'" + std::string(value) + "' is not a request method (letters, digits and !#$%&'*+-.^_`|~)";
    }
    return {};
}

// A decimal number from min to max (rates, seconds), with an exponent if wanted; a sign,
// "inf", "nan" or a hexadecimal number is refused. Read by the C library in the "C"
// locale: the standard library's reader of doubles would load the mathematics library into
// every start of corvan.
std::optional<double> ParseDecimal(std::string_view text, double min, double max) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (plain == locale_t{}) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, plain);
    if (errno != 0 || end != copy.c_str() + copy.size() || !(value >= min && value <= max)) return std::nullopt;
    return value;
}

// What an option without a value does to its flag.
template <bool Options::*Flag, bool Value>
std::string Switch(std::string_view, std::string_view, Options& options) {
    options.*Flag = Value;
    return {};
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
    for (std::string* part : {&checksum.algorithm, &checksum.hex}) *part = platform::AsciiLowered(*part);
    const auto* digest = std::find_if(
        kDigests.begin(), kDigests.end(), [&](const DigestAlgorithm& d) { return d.name == checksum.algorithm; });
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
        Switch<&Options::continueDownload, true>},
    O{"input-file", 'i', V::File, "FILE", {}, G::Target,
        "download the URLs in FILE, one a line (\"-\": standard\ninput)",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            o.inputFile = std::string(v);
            if (o.inputFile.empty()) return "the input file name is empty";
            return {};
        }},
    O{"parallel", 'Z', V::Text, "N", {}, G::Target, "download up to N URLs of the list at once (default 1)",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            const std::optional<ULONGLONG> count = ParseUnsigned(v, kMaxParallel);
            if (!count || *count == 0) return "'" + std::string(v) + "' is not a number of downloads from 1 to 64";
            o.parallel = static_cast<unsigned>(*count);
            return {};
        }},
    O{"overwrite", 0, V::None, {}, {}, G::Target, "replace an existing FILE without asking",
        Switch<&Options::overwrite, true>},
    O{"limit-rate", 0, V::Text, "KBPS", {}, G::Transfer, "at most KBPS kilobytes per second (0: no limit)",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            o.limitRateKbps = ParseDecimal(v, 0.0, kMaxLimitRateKbps);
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
    O{"split", 0, V::Text, "N", {}, G::Transfer,
        "fetch a file over up to N connections at once, in ranges\n(default 1)",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            const std::optional<ULONGLONG> count = ParseUnsigned(v, kMaxSplit);
            if (!count || *count == 0) return "'" + std::string(v) + "' is not a number of connections from 1 to 16";
            o.split = static_cast<unsigned>(*count);
            return {};
        }},
    O{"min-split-size", 0, V::Text, "SIZE", {}, G::Transfer,
        "cut no range of a split file below SIZE bytes (K, M, G:\nKiB, MiB, GiB; default 1M)",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            const std::optional<ULONGLONG> size = ParseSize(v, kMinSplitSize, kMaxSplitSize);
            if (!size) return "'" + std::string(v) + "' is not a size from 1K to 1G";
            o.minSplitSize = *size;
            return {};
        }},
    O{"no-redirect", 0, V::None, {}, {}, G::Transfer, "do not follow redirects", Switch<&Options::noRedirect, true>},
    O{"referrer", 0, V::Text, "URL", {}, G::Transfer, "send this Referer",
        [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.referrer); }},
    O{"accept", 0, V::Text, "TYPES", {}, G::Transfer, "accepted types, separated by commas (default */*)",
        [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.acceptTypes); }},
    O{"user-agent", 0, V::Text, "TEXT", {}, G::Transfer, "send this User-Agent (default corvan)",
        [](std::string_view v, std::string_view s, Options& o) { return SetText(v, s, o.userAgent); }},
    O{"request", 'X', V::Text, "VERB", {}, G::Transfer, "use this request method (default GET)",
        [](std::string_view v, std::string_view s, Options& o) { return SetVerb(v, s, o.verb); }},
    O{"http-version", 0, V::Words, "VERSION", kHttpVersions, G::Transfer,
        "HTTP/1.0, HTTP/1.1 or HTTP/2 (default: HTTP/2 over TLS\nwhere the server offers it, else HTTP/1.1)",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            if (!IsHttpVersion(v)) return "unknown HTTP version '" + std::string(v) + "' (HTTP/1.0, HTTP/1.1, HTTP/2)";
            o.httpVersion = std::string(v);
            return {};
        }},
    O{"max-time", 0, V::Text, "S", {}, G::Transfer, "give up a download after S seconds",
        [](std::string_view v, std::string_view, Options& o) -> std::string {
            o.maxTimeSeconds = ParseDecimal(v, 0.001, 1e9);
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
            o.retryDelaySeconds = ParseDecimal(v, 0.0, 3600.0);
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
        Switch<&Options::serverPreauth, false>},
    O{"no-proxy-preauth", 0, V::None, {}, {}, G::Authentication, "send no proxy credentials before being asked",
        Switch<&Options::proxyPreauth, false>},
    O{"proxy", 0, V::Text, "HOST[:PORT]", {}, G::Proxy, "use this proxy (default: http_proxy, https_proxy, no_proxy)",
        [](std::string_view v, std::string_view s, Options& o) -> std::string {
            if (v.empty()) return "the proxy name is empty";
            return SetText(v, s, o.proxyServer);
        }},
    O{"direct", 0, V::None, {}, {}, G::Proxy, "use no proxy", Switch<&Options::direct, true>},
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
    O{"ignore-unknown-ca", 0, V::None, {}, {}, G::Certificates, "accept a server certificate from an unknown authority",
        Switch<&Options::ignoreUnknownCa, true>},
    O{"ignore-wrong-usage", 0, V::None, {}, {}, G::Certificates, "accept a server certificate made for another use",
        Switch<&Options::ignoreWrongUsage, true>},
    O{"ignore-cn-invalid", 0, V::None, {}, {}, G::Certificates, "accept a server certificate for another host name",
        Switch<&Options::ignoreCnInvalid, true>},
    O{"ignore-date-invalid", 0, V::None, {}, {}, G::Certificates,
        "accept an expired or not yet valid server certificate", Switch<&Options::ignoreDateInvalid, true>},
    O{"quiet", 'q', V::None, {}, {}, G::Other, "show nothing but errors", Switch<&Options::quiet, true>},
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

}  // namespace

std::span<const OptionDefinition> OptionTable() { return kOptions; }

}  // namespace cli
