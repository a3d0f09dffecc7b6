// corvan's options: each one's names, value, help line, and what it sets.
#include "cli/CommandLine.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

using namespace tolvarn2;

namespace cli {
namespace {

// The settings dialog accepts speed limits up to this many kilobytes per second.
constexpr double kMaxLimitRateKbps = 200000000.0;
constexpr double kMaxBufferSize = 64.0 * 1024 * 1024;
// As a double this rounds up to 2^64, so the bound check lets through whatever ParseUnsigned could
// read.
constexpr double kAnyOffset = static_cast<double>(~0ULL);
constexpr ULONGLONG kMinSplitSize = 1024;
constexpr ULONGLONG kMaxSplitSize = 1024ULL * 1024 * 1024;

// Digits only, so a sign, a space or an empty text is refused. A number too large for 64 bits,
// such as 18446744073709551616, is refused by from_chars and not wrapped around.
std::optional<ULONGLONG> ParseUnsigned(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<DWORD> ParseScheme(std::string_view text) {
    // Lowered first, so "NTLM" and "ntlm" are the same scheme. The names must stay in step with
    // kSchemes and with the message in SetScheme.
    const std::string name = platform::AsciiLowered(text);
    if (name == "basic") return WINHTTP_AUTH_SCHEME_BASIC;
    if (name == "ntlm") return WINHTTP_AUTH_SCHEME_NTLM;
    if (name == "passport") return WINHTTP_AUTH_SCHEME_PASSPORT;
    if (name == "digest") return WINHTTP_AUTH_SCHEME_DIGEST;
    if (name == "negotiate") return WINHTTP_AUTH_SCHEME_NEGOTIATE;
    return std::nullopt;
}

// Splits at the first colon, so a password may contain more of them: "user:a:b" gives the password
// "a:b". "user" leaves the password unset while "user:" sets an empty one, and callers can tell
// the two apart. An empty user name is refused.
std::optional<Credentials> ParseCredentials(std::string_view text) {
    const std::size_t colon = text.find(':');
    Credentials credentials{std::string(text.substr(0, colon)), std::nullopt};
    if (credentials.userName.empty()) return std::nullopt;
    if (colon != std::string_view::npos) credentials.password = std::string(text.substr(colon + 1));
    return credentials;
}

bool HasControlCharacter(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass for a control character.
    return std::any_of(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

// Like the other setters here, returns an empty string on success and the message for the user on
// failure. A refused value leaves the field as it was.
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

std::string SetVerb(std::string_view value, std::string_view shown, Options& options) {
    if (std::string failure = SetText(value, shown, options.verb); !failure.empty()) return failure;
    if (!IsToken(value)) {
        // SetText has already stored the value, so a refused method has to be taken out again; the
        // field is then unset even if an earlier --request had filled it.
        options.verb.reset();
        return "'" + std::string(value) + "' is not a request method (letters, digits and !#$%&'*+-.^_`|~)";
    }
    return {};
}

// A decimal number, with an exponent if wanted; a sign, "inf", "nan" or a hexadecimal
// number is refused. Read by the C library in the "C" locale: the standard library's reader
// of doubles would load the mathematics library into every start of corvan.
std::optional<double> ParseDecimal(std::string_view text) {
    // strtod would skip leading spaces and accept a sign, "inf" or "nan"; asking for a digit or a
    // point in front rules them all out.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
    // Keeps out "0x1F", which begins with a digit and which strtod would read as 31.
    if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    // Made once, on the first call, and kept for the life of the process. With it the decimal mark
    // is a point whatever locale the user has set.
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (plain == locale_t{}) return std::nullopt;
    // strtod_l needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, plain);
    // errno catches numbers out of range, such as 1e999. The end check catches text that is only
    // partly a number: "1.2.3" stops at the second point, "1e" before the e, and "." converts
    // nothing.
    if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

// A digest name and the length of its value in hexadecimal digits, two for each byte: the 32 bytes
// of SHA-256 make 64.
struct DigestAlgorithm {
    std::string_view name;
    std::size_t hexDigits;
};
constexpr std::array kDigests{DigestAlgorithm{"sha256", 64}, DigestAlgorithm{"sha512", 128},
    DigestAlgorithm{"sha1", 40}, DigestAlgorithm{"md5", 32}};

// Splits at the first "=" and lowers both halves, so "MD5=" followed by 32 digits in either case
// is accepted and stored in lower case. A missing "=", an unknown name, a wrong length or a
// character that is no hexadecimal digit gives nullopt.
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

std::string SetChecksum(std::string_view value, std::string_view, Options& options) {
    // Assigned before the check, so a refused value also clears a checksum set earlier.
    options.checksum = ParseChecksum(value);
    if (!options.checksum) return "'" + std::string(value) + "' is not ALGO=HEX with ALGO sha256, sha512, sha1 or md5";
    return {};
}

// Both the list IsHttpVersion searches and the words the option table offers for --http-version,
// separated by single spaces.
constexpr std::string_view kHttpVersions = "HTTP/1.0 HTTP/1.1 HTTP/2";

// Compares whole words and minds case, so "HTTP/1" and "http/2" are unknown, and so is an empty
// text.
bool IsHttpVersion(std::string_view text) {
    for (std::string_view rest = kHttpVersions; !rest.empty();) {
        // At the last word find returns npos; min turns that into the rest's length, so the word
        // is still compared. The second min then removes what is left without going past the end,
        // and the loop stops.
        const std::size_t space = std::min(rest.find(' '), rest.size());
        if (rest.substr(0, space) == text) return true;
        rest.remove_prefix(std::min(space + 1, rest.size()));
    }
    return false;
}

std::string SetHttpVersion(std::string_view value, std::string_view, Options& options) {
    if (!IsHttpVersion(value)) return "unknown HTTP version '" + std::string(value) + "' (HTTP/1.0, HTTP/1.1, HTTP/2)";
    options.httpVersion = std::string(value);
    return {};
}

std::string SetScheme(std::string_view value, DWORD& field) {
    // An unknown name leaves the field at the value it had.
    const std::optional<DWORD> scheme = ParseScheme(value);
    if (!scheme) return "unknown scheme '" + std::string(value) + "' (basic, ntlm, passport, digest, negotiate)";
    field = *scheme;
    return {};
}

// Bytes, or KiB, MiB or GiB with the suffix K, M or G (either case).
std::optional<ULONGLONG> ParseSize(std::string_view text) {
    // Example: "64k" sets unit to 1024, drops the suffix and returns 65536. Without a suffix unit
    // stays 1 and the text is read as it is; a lone "K" becomes an empty text, which ParseUnsigned
    // refuses.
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
    const std::optional<ULONGLONG> count = ParseUnsigned(text);
    // Dividing the limit instead of multiplying the count avoids an overflow. With M the limit is
    // 1024, so "1024M" passes and "1025M" is refused; with G only 0 and 1 pass.
    if (!count || *count > kMaxSplitSize / unit) return std::nullopt;
    return *count * unit;
}

std::string SetMinSplitSize(std::string_view value, std::string_view, Options& options) {
    const std::optional<ULONGLONG> size = ParseSize(value);
    // ParseSize has already applied the upper limit, so only the lower one is left: "1K" and
    // "1024" pass, "1023" does not.
    if (!size || *size < kMinSplitSize) return "'" + std::string(value) + "' is not a size from 1K to 1G";
    options.minSplitSize = *size;
    return {};
}

// A scheme is a DWORD, which is also what a count is, so its member cannot say its rule.
std::string SetServerScheme(std::string_view value, std::string_view, Options& options) {
    return SetScheme(value, options.serverScheme);
}

std::string SetProxyScheme(std::string_view value, std::string_view, Options& options) {
    return SetScheme(value, options.proxyScheme);
}

// The type a field holds, inside its optional if it has one.
template <typename Field>
struct Unwrapped {
    using type = Field;
};
// Chosen for optional fields, so that SetWhole can cast to the number type itself, for instance
// DWORD for an optional DWORD.
template <typename Field>
struct Unwrapped<std::optional<Field>> {
    using type = Field;
};

// Sets an option's field from its value by the field's type.
class FieldSetter {
public:
    // Keeps references to the option and the options and a view of the value, so it must not
    // outlive them; ApplyOption uses it only as a temporary. The overload that std::visit picks by
    // the field's type does the work and returns an empty string or a message.
    FieldSetter(const OptionDefinition& option, std::string_view value, bool negated, Options& options)
        : m_option(option),
          m_value(value),
          m_negated(negated),
          m_options(options),
          m_shown("--" + std::string(option.longName)) {}

    std::string operator()(bool Options::*flag) const {
        // "--redirect" stores true and "--no-redirect" false; the value plays no part.
        m_options.*flag = !m_negated;
        return {};
    }
    std::string operator()(std::string Options::*name) const {
        // An empty value is refused only where the table names what is expected. "--proxy=" fails
        // with "the proxy name is empty", while "--referrer=" stores an empty text.
        if (RefusedEmpty()) return Empty();
        m_options.*name = std::string(m_value);
        return {};
    }
    std::string operator()(std::optional<std::string> Options::*text) const {
        if (RefusedEmpty()) return Empty();
        return SetText(m_value, m_shown, m_options.*text);
    }
    std::string operator()(std::optional<Credentials> Options::*credentials) const {
        // Stored before the check, so an empty user name also drops credentials set earlier.
        m_options.*credentials = ParseCredentials(m_value);
        if (!(m_options.*credentials)) return "the user name of '" + m_shown + "' is empty";
        return {};
    }
    std::string operator()(std::optional<ULONGLONG> Options::*number) const { return SetWhole(number); }
    std::string operator()(std::optional<DWORD> Options::*number) const { return SetWhole(number); }
    std::string operator()(unsigned Options::*number) const { return SetWhole(number); }
    std::string operator()(std::optional<double> Options::*number) const {
        // A fraction is fine here, unlike in SetWhole: "--max-time 0.5" is within 0.001 to 1e9,
        // while 0 falls below the minimum and is refused.
        const std::optional<double> value = ParseDecimal(m_value);
        if (!value || !InBounds(*value)) return Unusable();
        m_options.*number = *value;
        return {};
    }
    std::string operator()(Action action) const {
        // Only noted here, not carried out; a later action replaces an earlier one.
        m_options.action = action;
        return {};
    }
    // A reader gets the raw value and checks it alone: neither the bounds nor the empty check of
    // the row's rule is applied.
    std::string operator()(OptionReader read) const { return read(m_value, m_shown, m_options); }

private:
    // Shared by the whole-number fields, optional or not. The bounds are checked on the 64-bit
    // value before the cast, so a row's maximum must fit the type of its field: a larger one would
    // let the cast cut the number off without a message.
    template <typename Field>
    std::string SetWhole(Field Options::*number) const {
        const std::optional<ULONGLONG> value = ParseUnsigned(m_value);
        if (!value || !InBounds(static_cast<double>(*value))) return Unusable();
        m_options.*number = static_cast<typename Unwrapped<Field>::type>(*value);
        return {};
    }
    // Both ends are allowed: with 1 to 64, "--parallel 64" passes and 65 does not.
    bool InBounds(double value) const { return value >= m_option.rule.min && value <= m_option.rule.max; }
    bool RefusedEmpty() const { return m_value.empty() && !m_option.rule.what.empty(); }
    // The rule's text has to read well both before "is empty" and, in Unusable, after "is not":
    // "'70' is not a number of downloads from 1 to 64".
    std::string Empty() const { return std::string(m_option.rule.what) + " is empty"; }
    std::string Unusable() const { return "'" + std::string(m_value) + "' is not " + std::string(m_option.rule.what); }

    const OptionDefinition& m_option;
    std::string_view m_value;
    bool m_negated;
    Options& m_options;
    std::string m_shown;
};

using O = OptionDefinition;
using V = ValueKind;
using G = OptionGroup;
using F = OptionFlag;

// The words the table offers for --auth and --proxy-auth; ParseScheme decides what is accepted, so
// a new scheme belongs in both.
constexpr std::string_view kSchemes = "basic ntlm passport digest negotiate";

// One row an option: long name, short letter (0: none), kind of value, its placeholder, the words
// to choose from, group, help text, what it sets, rule and flag. The type of the member selects
// the FieldSetter overload, so a plain option needs no code beyond its row; one with checks of its
// own names a reader such as SetVerb. Numeric rows need a rule, since SetWhole and the decimal
// overload take bounds and error text from it.
constexpr std::array kOptions{
    O{"output", 'o', V::File, "FILE", {}, G::Target, "write into FILE (\"-\": standard output)", &Options::output,
        {"the target file name"}},
    O{"resume-from", 'C', V::Text, "N", {}, G::Target, "resume at byte offset N", &Options::resumeFrom,
        {"a byte offset", 0, kAnyOffset}},
    O{"continue", 'c', V::None, {}, {}, G::Target, "resume at the size of the existing FILE",
        &Options::continueDownload},
    O{"input-file", 'i', V::File, "FILE", {}, G::Target,
        "download the URLs in FILE, one a line (\"-\": standard\ninput)", &Options::inputFile, {"the input file name"}},
    O{"parallel", 'Z', V::Text, "N", {}, G::Target, "download up to N URLs of the list at once (default 1)",
        &Options::parallel, {"a number of downloads from 1 to 64", 1, 64}},
    O{"overwrite", 0, V::None, {}, {}, G::Target, "replace an existing FILE without asking", &Options::overwrite},
    O{"limit-rate", 0, V::Text, "KBPS", {}, G::Transfer, "at most KBPS kilobytes per second (0: no limit)",
        &Options::limitRateKbps, {"a rate from 0 to 200000000 KB/s", 0, kMaxLimitRateKbps}},
    O{"buffer-size", 0, V::Text, "N", {}, G::Transfer,
        "read N bytes at a time (default 262144, 16384 or less\nwith a speed limit)", &Options::bufferSize,
        {"a buffer size from 1 to 67108864", 1, kMaxBufferSize}},
    O{"split", 0, V::Text, "N", {}, G::Transfer,
        "fetch a file over up to N connections at once, in ranges\n(default 1)", &Options::split,
        {"a number of connections from 1 to 16", 1, 16}},
    O{"min-split-size", 0, V::Text, "SIZE", {}, G::Transfer,
        "cut no range of a split file below SIZE bytes (K, M, G:\nKiB, MiB, GiB; default 1M)", SetMinSplitSize},
    O{"redirect", 0, V::None, {}, {}, G::Transfer, "do not follow redirects", &Options::followRedirects, {},
        F::Negatable},
    O{"referrer", 0, V::Text, "URL", {}, G::Transfer, "send this Referer", &Options::referrer},
    O{"accept", 0, V::Text, "TYPES", {}, G::Transfer, "accepted types, separated by commas (default */*)",
        &Options::acceptTypes},
    O{"user-agent", 0, V::Text, "TEXT", {}, G::Transfer, "send this User-Agent (default corvan)", &Options::userAgent},
    O{"request", 'X', V::Text, "VERB", {}, G::Transfer, "use this request method (default GET)", SetVerb},
    O{"http-version", 0, V::Words, "VERSION", kHttpVersions, G::Transfer,
        "HTTP/1.0, HTTP/1.1 or HTTP/2 (default: HTTP/2 over TLS\nwhere the server offers it, else HTTP/1.1)",
        SetHttpVersion},
    O{"max-time", 0, V::Text, "S", {}, G::Transfer, "give up a download after S seconds", &Options::maxTimeSeconds,
        {"a number of seconds above 0", 0.001, 1e9}},
    O{"retry", 0, V::Text, "N", {}, G::Transfer,
        "retry a transient failure N times (default 2, 0: never),\nresuming from the bytes on disk", &Options::retries,
        {"a retry count from 0 to 1000", 0, 1000}},
    O{"retry-delay", 0, V::Text, "S", {}, G::Transfer,
        "wait S seconds before each retry (default 1 s,\ndoubling up to 60 s)", &Options::retryDelaySeconds,
        {"a delay from 0 to 3600 seconds", 0, 3600}},
    O{"checksum", 0, V::Text, "ALGO=HEX", {}, G::Transfer,
        "the finished file must have this digest (sha256,\nsha512, sha1, md5)", SetChecksum},
    O{"user", 'u', V::Text, "USER[:PASSWORD]", {}, G::Authentication,
        "server credentials (password: CORVAN_PASSWORD, or asked)", &Options::server, {}, F::Secret},
    O{"proxy-user", 0, V::Text, "USER[:PASSWORD]", {}, G::Authentication,
        "proxy credentials (password: CORVAN_PROXY_PASSWORD)", &Options::proxy, {}, F::Secret},
    O{"auth", 0, V::Words, "SCHEME", kSchemes, G::Authentication,
        "server scheme sent up front: basic (default), ntlm,\npassport, digest, negotiate", SetServerScheme},
    O{"proxy-auth", 0, V::Words, "SCHEME", kSchemes, G::Authentication, "the same for the proxy", SetProxyScheme},
    O{"preauth", 0, V::None, {}, {}, G::Authentication, "send no server credentials before being asked",
        &Options::serverPreauth, {}, F::Negatable},
    O{"proxy-preauth", 0, V::None, {}, {}, G::Authentication, "send no proxy credentials before being asked",
        &Options::proxyPreauth, {}, F::Negatable},
    O{"proxy", 0, V::Text, "HOST[:PORT]", {}, G::Proxy, "use this proxy (default: http_proxy, https_proxy, no_proxy)",
        &Options::proxyServer, {"the proxy name"}},
    O{"direct", 0, V::None, {}, {}, G::Proxy, "use no proxy", &Options::direct},
    O{"cacert", 0, V::File, "FILE", {}, G::Certificates, "trust the authorities in this PEM file", &Options::caCert},
    O{"client-cert", 0, V::File, "FILE", {}, G::Certificates,
        "client certificate, PEM with its key or PKCS#12\n(password: CORVAN_CERT_PASSWORD)", &Options::clientCert},
    O{"client-key", 0, V::File, "FILE", {}, G::Certificates, "the client certificate's key, PEM", &Options::clientKey},
    O{"ignore-unknown-ca", 0, V::None, {}, {}, G::Certificates, "accept a server certificate from an unknown authority",
        &Options::ignoreUnknownCa},
    O{"ignore-wrong-usage", 0, V::None, {}, {}, G::Certificates, "accept a server certificate made for another use",
        &Options::ignoreWrongUsage},
    O{"ignore-cn-invalid", 0, V::None, {}, {}, G::Certificates, "accept a server certificate for another host name",
        &Options::ignoreCnInvalid},
    O{"ignore-date-invalid", 0, V::None, {}, {}, G::Certificates,
        "accept an expired or not yet valid server certificate", &Options::ignoreDateInvalid},
    O{"quiet", 'q', V::None, {}, {}, G::Other, "show nothing but errors", &Options::quiet},
    O{"version", 0, V::None, {}, {}, G::Other, "show the version", Action::Version},
    O{"help", 0, V::None, {}, {}, G::Other, "show this text", Action::Help},
};

// Only a flag has a "--no-" form, a flag or an action takes no value, and a secret is in a value.
static_assert(std::all_of(kOptions.begin(), kOptions.end(), [](const OptionDefinition& option) {
    const bool flag = std::holds_alternative<bool Options::*>(option.field);
    const bool takesNoValue = flag || std::holds_alternative<Action>(option.field);
    // The first test is an equality and so works both ways: a flag that takes a value and a text
    // option of kind None both stop the build.
    return (option.value == ValueKind::None) == takesNoValue && (option.flag != OptionFlag::Negatable || flag) &&
           (option.flag != OptionFlag::Secret || !takesNoValue);
}));

}  // namespace

// The span views a constant array that lives as long as the process, so callers may keep it and
// pointers to its rows.
std::span<const OptionDefinition> OptionTable() { return kOptions; }

// The plain spelling comes first: "redirect" gives "--redirect" and "--no-redirect", "referrer"
// only "--referrer".
std::vector<std::string> LongNames(const OptionDefinition& option) {
    std::vector<std::string> names{"--" + std::string(option.longName)};
    if (option.flag == OptionFlag::Negatable) names.push_back("--no-" + std::string(option.longName));
    return names;
}

// Picks the spelling that changes something: a negatable flag that is on by default is listed with
// "--no-", others with "--".
std::string HelpName(const OptionDefinition& option) {
    const auto* flag = std::get_if<bool Options::*>(&option.field);
    // The default is read from a fresh Options, so the name follows a changed default by itself.
    // The help text in the table does not and has to be reworded along with it.
    const bool setByDefault = flag != nullptr && Options{}.*(*flag);
    return (option.flag == OptionFlag::Negatable && setByDefault ? "--no-" : "--") + std::string(option.longName);
}

// Returns an empty string on success, else the message for the user. negated is looked at only for
// flags, and nothing here checks that the option is negatable, so the caller has to refuse a
// "--no-" form that does not exist.
std::string ApplyOption(const OptionDefinition& option, std::string_view value, bool negated, Options& options) {
    return std::visit(FieldSetter(option, value, negated, options), option.field);
}

}  // namespace cli
