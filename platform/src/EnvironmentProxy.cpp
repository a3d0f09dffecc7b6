/*
 * Chooses a proxy from the process's environment variables. The host is checked against no_proxy
 * first, as an exemption overrides every proxy setting; then the variable named after the scheme
 * is read, and all_proxy if that gives nothing. The result carries the name of the variable that
 * supplied the value.
 */
#include "tolvarn2/platform/EnvironmentProxy.h"

#include <cstdlib>
#include <string_view>

#include "tolvarn2/platform/AsciiText.h"

namespace tolvarn2 {

namespace platform {
namespace {

std::optional<EnvironmentProxy> Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as unset, so the search goes on to the next name.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return EnvironmentProxy{name, value};
}

std::optional<EnvironmentProxy> EitherCase(const std::string& lowerName) {
    if (std::optional<EnvironmentProxy> lower = Variable(lowerName)) return lower;
    std::string upper = lowerName;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return Variable(upper);
}

// no_proxy: "*", or host names and domains separated by commas or blanks, each matching
// the host itself and every name under it.
bool Exempted(const std::string& host) {
    const std::optional<EnvironmentProxy> list = EitherCase("no_proxy");
    if (!list) return false;
    const std::string lowered = platform::AsciiLowered(host);
    std::string_view rest = list->value;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(", \t");
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry == "*") return true;
        // ".example.com" is treated like "example.com" and so matches the bare domain too.
        if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty()) continue;
        const std::string name = platform::AsciiLowered(entry);
        if (lowered == name) return true;
        if (lowered.size() > name.size() && lowered.ends_with("." + name)) return true;
    }
    return false;
}

}  // namespace

std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::string& scheme, const std::string& host) {
    if (Exempted(host)) return std::nullopt;
    // For http only the lowercase name is read, because a CGI server hands a request's Proxy
    // header to the process as HTTP_PROXY.
    const std::optional<EnvironmentProxy> own =
        scheme == "http" ? Variable("http_proxy") : EitherCase(scheme + "_proxy");
    return own ? own : EitherCase("all_proxy");
}

}  // namespace platform

}  // namespace tolvarn2
