// UTF-8 to and from wide text (UTF-32 on Linux); what cannot be converted becomes U+FFFD,
// except in the byte-keeping pair that credentials use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvarn2/platform/CString.h"

namespace tolvarn2 {

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");

constexpr char32_t kReplacement = 0xFFFD;
// A byte that is no part of valid UTF-8 stands for itself as one of U+DC80..U+DCFF: lone
// surrogates, which no valid text contains.
constexpr char32_t kEscapeBase = 0xDC00;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One code point from text at i, which moves past it; false for a broken sequence, with i at
// the byte that broke it.
bool DecodeOne(const std::string& text, std::size_t& i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        cp = lead;
        return true;
    }
    // The ranges of the second byte exclude overlong forms, surrogates and values
    // above U+10FFFF; decoding resumes at the byte that broke a sequence (the
    // maximal-subpart practice of Unicode).
    int continuation = 0;
    cp = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (int k = 0; k < continuation; ++k) {
        if (i >= text.size()) return false;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < low || byte > high) return false;
        cp = (cp << 6) | (byte & 0x3Fu);
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    return true;
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        out += static_cast<wchar_t>(DecodeOne(text, i, cp) ? cp : kReplacement);
    }
    return out;
}

std::wstring WideFromBytes(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        char32_t cp = 0;
        if (DecodeOne(text, i, cp)) {
            out += static_cast<wchar_t>(cp);
            continue;
        }
        for (std::size_t k = start; k < i; ++k) {
            out += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(text[k]));
        }
    }
    return out;
}

std::string Utf8FromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const auto cp = static_cast<char32_t>(static_cast<std::uint32_t>(w));
        const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        AppendUtf8(out, valid ? cp : kReplacement);
    }
    return out;
}

std::string BytesFromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const auto cp = static_cast<char32_t>(static_cast<std::uint32_t>(w));
        if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
            out += static_cast<char>(cp - kEscapeBase);
        } else {
            const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
            AppendUtf8(out, valid ? cp : kReplacement);
        }
    }
    return out;
}

}  // namespace platform

}  // namespace tolvarn2
