#include "tolvarn2/progress/ControlCharacters.h"

namespace tolvarn2 {

namespace progress {
namespace {

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character a lead byte starts; 0 for a byte that starts none.
constexpr std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether the byte at offset at continues a UTF-8 character that starts before it. Looking
// back over at most three bytes is enough: no character is longer than four.
bool ContinuesACharacter(std::string_view text, std::size_t at) {
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        const auto byte = static_cast<unsigned char>(text[at - back]);
        if (IsContinuation(byte)) continue;
        const std::size_t length = SequenceLength(byte);
        if (length <= back || at - back + length > text.size()) return false;
        for (std::size_t i = at - back + 1; i < at - back + length; ++i) {
            if (!IsContinuation(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    }
    return false;
}

}  // namespace

std::size_t ControlCharacterLength(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    if (byte >= 0x80 && byte <= 0x9F && !ContinuesACharacter(text, at)) return 1;
    return 0;
}

std::string ControlsEscaped(std::string_view text, std::string_view prefix, std::string_view hexDigits) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = ControlCharacterLength(text, at);
        if (length == 0) {
            out += text[at++];
            continue;
        }
        for (const std::size_t end = at + length; at < end; ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            out += prefix;
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace progress

}  // namespace tolvarn2
