// Narrow text (UTF-8) with the operations the code above uses, and its wide form.
#pragma once

#include <cstddef>
#include <string>

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CString {
public:
    CString() = default;
    CString(const char* text);  // null gives the empty text
    CString(const char* text, int length);
    CString(const std::string& text);
    CString(const wchar_t* text);  // wide to UTF-8

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    char GetAt(int index) const { return m_text.at(static_cast<std::size_t>(index)); }

    CString& operator=(const char* text);
    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char c);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }

    // printf formats, plus %I64u, %I64d and %I64x for 64-bit values.
    void Format(const char* format, ...);
    // The next token after start that is made of characters not in separators;
    // leading separators are skipped. At the end: empty text and start = -1.
    CString Tokenize(const char* separators, int& start) const;
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    int Find(char c, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int ReverseFind(char c) const;  // -1 when absent
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString& MakeLower();
    // Loads a string resource; false when the number has none.
    BOOL LoadString(UINT id);

private:
    std::string m_text;
};

// Declared here as well as in the class, where a friend alone would not be exported.
CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);

class CStringW {
public:
    CStringW() = default;
    CStringW(const CString& text);  // UTF-8 to wide; invalid bytes become U+FFFD
    CStringW(const char* text);
    CStringW(const wchar_t* text);

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const wchar_t* GetString() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    const std::wstring& str() const { return m_text; }

private:
    std::wstring m_text;
};

// Wide decimal text to a 64-bit number: leading white space, an optional sign, then
// digits up to the first other character; no digits give 0, and a value beyond 64 bits
// gives the largest or smallest 64-bit number.
LONGLONG _wtoi64(const wchar_t* text);

namespace platform {
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// Lossless both ways, for texts whose bytes matter (credentials): valid UTF-8 decodes as
// usual, and each byte of a broken sequence becomes U+DC80..U+DCFF and comes back as itself.
std::wstring WideFromBytes(const std::string& text);
std::string BytesFromWide(const std::wstring& text);
}  // namespace platform

}  // namespace tolvarn2
#pragma GCC visibility pop
