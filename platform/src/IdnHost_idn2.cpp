#include <idn2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "IdnHost.h"

namespace tolvarn2 {

namespace platform {
namespace {

struct IdnFree {
    void operator()(char* text) const { idn2_free(text); }
};

std::optional<std::string> Lookup(const std::string& host, int flags) {
    char* ascii = nullptr;
    const int result =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&ascii), flags);
    const std::unique_ptr<char, IdnFree> owned(ascii);
    if (result != IDN2_OK || ascii == nullptr) return std::nullopt;
    return std::string(ascii);
}

}  // namespace

std::optional<std::string> AsciiHostName(std::string_view host) {
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(host);
    }
    const std::string text(host);
    // IDNA2008 as browsers read it (UTS 46, non-transitional); a name that only the older
    // transitional mapping takes (some symbols) is tried that way too.
    if (std::optional<std::string> ascii = Lookup(text, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL)) return ascii;
    return Lookup(text, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
}

}  // namespace platform

}  // namespace tolvarn2
