// CString on std::string: formatting, tokens, trimming and searching.
#include "tolvarn2/platform/CString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/AsciiText.h"

namespace tolvarn2 {

namespace {

// glibc reads "%I64u" as the locale-digits flag with width 64, so the 64-bit size
// prefix becomes "ll" before the text reaches vsnprintf.
std::string TranslateFormat(const char* format) {
    // Only the size prefix changes: in "%-8I64d" the '%' and "-8" are copied, then "I64" becomes
    // "ll", giving "%-8lld". Text outside a conversion passes through untouched.
    constexpr std::string_view kFlagsAndWidth = "-+ #0'123456789.*";
    constexpr std::string_view kSize64 = "I64";
    const std::string_view in(format);
    std::string out;
    out.reserve(in.size() + 8);
    std::size_t i = 0;
    while (i < in.size()) {
        const char c = in[i++];
        out += c;
        if (c != '%') continue;
        // "%%" is consumed as a pair, so its second '%' cannot start a conversion and a literal
        // "I64" after it survives.
        if (i < in.size() && in[i] == '%') {
            out += in[i++];
            continue;
        }
        while (i < in.size() && kFlagsAndWidth.find(in[i]) != std::string_view::npos) out += in[i++];
        // i never passes in.size(), so substr yields an empty view at the end instead of throwing.
        if (in.substr(i, kSize64.size()) == kSize64) {
            out += "ll";
            i += kSize64.size();
        }
    }
    return out;
}

// Turns a signed index or count into one that substr accepts: negative becomes 0, and anything
// past size becomes size.
std::size_t ClampedIndex(int index, std::size_t size) {
    if (index < 0) return 0;
    return std::min(static_cast<std::size_t>(index), size);
}

}  // namespace

CString::CString(const char* text) : m_text(text != nullptr ? text : "") {}

// Copies exactly length bytes, embedded NULs included, so text must have that many readable. A
// null text or a length of zero or less gives an empty string.
CString::CString(const char* text, int length)
    : m_text(text != nullptr && length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string()) {}

CString::CString(const std::string& text) : m_text(text) {}

CString::CString(const wchar_t* text) : m_text(text != nullptr ? platform::Utf8FromWide(text) : std::string()) {}

CString& CString::operator=(const char* text) {
    m_text = text != nullptr ? text : "";
    return *this;
}

CString& CString::operator+=(const CString& text) {
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(const char* text) {
    // Null appends nothing; both operator+ overloads that take a const char* rely on this.
    if (text != nullptr) m_text += text;
    return *this;
}

CString& CString::operator+=(char c) {
    m_text += c;
    return *this;
}

CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }

CString operator+(const CString& a, const char* b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const char* a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

// Measures first, then prints into a separate string. m_text is replaced only at the end, so an
// argument may point into this string's own text. A null format or a formatting error leaves the
// string empty.
void CString::Format(const char* format, ...) {
    if (format == nullptr) {
        m_text.clear();
        return;
    }
    const std::string translated = TranslateFormat(format);
    va_list args;
    va_start(args, format);
    va_list measuring;
    // vsnprintf uses up the va_list it is given, so the measuring pass gets a copy and args stays
    // fresh for the second pass.
    va_copy(measuring, args);
    const int length = std::vsnprintf(nullptr, 0, translated.c_str(), measuring);
    va_end(measuring);
    if (length < 0) {
        m_text.clear();
    } else {
        // The extra byte holds the terminator vsnprintf writes; the resize below drops it again.
        std::string result(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(result.data(), result.size(), translated.c_str(), args);
        result.resize(static_cast<std::size_t>(length));
        m_text = std::move(result);
    }
    va_end(args);
}

// start carries the position between calls and becomes -1 once no token is left. With "a,,b" and
// ",", start 0 gives "a" and sets start to 2; the next call skips the second comma, gives "b" and
// sets 5; the third returns empty with -1. Empty fields are therefore never reported.
CString CString::Tokenize(const char* separators, int& start) const {
    if (start < 0 || static_cast<std::size_t>(start) >= m_text.size()) {
        start = -1;
        return {};
    }
    const auto from = static_cast<std::size_t>(start);
    // Without separators the whole rest is one token, and start lands past the end so that the
    // next call finishes with -1.
    if (separators == nullptr || *separators == '\0') {
        start = GetLength() + 1;
        return CString(m_text.substr(from));
    }
    const std::size_t first = m_text.find_first_not_of(separators, from);
    if (first == std::string::npos) {
        start = -1;
        return {};
    }
    std::size_t last = m_text.find_first_of(separators, first);
    if (last == std::string::npos) last = m_text.size();
    // Past the separator that ended the token, as the next call skips separators anyway.
    start = static_cast<int>(last) + 1;
    return CString(m_text.substr(first, last - first));
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    // For text that is all white space the search returns npos, which min turns into the full
    // size, so everything is erased.
    m_text.erase(0, std::min(m_text.find_first_not_of(platform::kWhiteSpace), m_text.size()));
    return *this;
}

CString& CString::TrimRight() {
    const std::size_t last = m_text.find_last_not_of(platform::kWhiteSpace);
    m_text.erase(last == std::string::npos ? 0 : last + 1);
    return *this;
}

int CString::Find(char c, int start) const {
    if (start < 0 || start > GetLength()) return -1;
    const std::size_t at = m_text.find(c, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* text, int start) const {
    // start may equal the length: an empty text is then found at the end, while a larger start
    // gives -1.
    if (text == nullptr || start < 0 || start > GetLength()) return -1;
    const std::size_t at = m_text.find(text, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
    const std::size_t at = m_text.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const { return CString(m_text.substr(0, ClampedIndex(count, m_text.size()))); }

CString CString::Right(int count) const {
    // Clamping n keeps the subtraction from wrapping: Right(2) of "abcde" starts at 3 and gives
    // "de", and Right(9) gives the whole text.
    const std::size_t n = ClampedIndex(count, m_text.size());
    return CString(m_text.substr(m_text.size() - n));
}

CString CString::Mid(int first) const { return CString(m_text.substr(ClampedIndex(first, m_text.size()))); }

CString CString::Mid(int first, int count) const {
    const std::size_t from = ClampedIndex(first, m_text.size());
    // The count is clamped to what remains after from, so Mid(3, 10) of "hello" gives "lo". A
    // negative first counts as 0 and does not shorten count.
    return CString(m_text.substr(from, ClampedIndex(count, m_text.size() - from)));
}

CString& CString::MakeLower() {
    // Only ASCII letters change, whatever the locale, so the bytes of multibyte UTF-8 characters
    // stay intact.
    for (char& c : m_text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return *this;
}

BOOL CString::LoadString(UINT id) {
    const char* text = platform::FindString(id);
    // An unknown id leaves the current text as it was.
    if (text == nullptr) return FALSE;
    m_text = text;
    return TRUE;
}

CStringW::CStringW(const CString& text) : m_text(platform::WideFromUtf8(text.str())) {}

CStringW::CStringW(const char* text) : m_text(text != nullptr ? platform::WideFromUtf8(text) : std::wstring()) {}

CStringW::CStringW(const wchar_t* text) : m_text(text != nullptr ? text : L"") {}

// Parses optional white space, one sign and decimal digits, stopping at the first other character;
// null or no digits gives 0.
LONGLONG _wtoi64(const wchar_t* text) {
    if (text == nullptr) return 0;
    const wchar_t* p = text;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
    const bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+') ++p;
    // The magnitude may reach 2^63 for the most negative value; beyond the limit the
    // result saturates, as the C library's conversions do.
    const ULONGLONG limit = negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL;
    ULONGLONG magnitude = 0;
    bool overflow = false;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        const auto digit = static_cast<ULONGLONG>(*p - L'0');
        // Tests magnitude * 10 + digit > limit without computing a product that could wrap. For a
        // positive number at magnitude 922337203685477580, digit 7 still fits exactly, while digit
        // 8 lowers the quotient to 922337203685477579 and sets overflow.
        if (overflow || magnitude > (limit - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (overflow) magnitude = limit;
    if (!negative) return static_cast<LONGLONG>(magnitude);
    // 2^63 has no positive LONGLONG counterpart to negate, so the minimum is returned directly.
    if (magnitude == 0x8000000000000000ULL) return INT64_MIN;
    return -static_cast<LONGLONG>(magnitude);
}

}  // namespace tolvarn2
