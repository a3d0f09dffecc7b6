#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvarn2/platform/CString.h"

using namespace tolvarn2;

namespace {

using ::testing::ElementsAreArray;

template <typename... Args>
std::string Formatted(const char* format, Args... args) {
    CString text;
    text.Format(format, args...);
    return text.str();
}

TEST(CStringFormat, PrintfFormatsAnd64BitSizes) {
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {Formatted("%I64u", ULONGLONG{0}), "0"},
        {Formatted("%I64u", UINT64_MAX), "18446744073709551615"},
        {Formatted("%I64d", INT64_MIN), "-9223372036854775808"},
        {Formatted("%I64d", INT64_MAX), "9223372036854775807"},
        {Formatted("%I64x", UINT64_MAX), "ffffffffffffffff"},
        {Formatted("[%12I64u]", ULONGLONG{42}), "[          42]"},
        {Formatted("[%-4I64u]", ULONGLONG{7}), "[7   ]"},
        // The argument after a 64-bit one is read from the right place.
        {Formatted("%I64u-%u-%s", ULONGLONG{1} << 40, 7U, "end"), "1099511627776-7-end"},
        {Formatted("bytes=%I64u-\r\n", ULONGLONG{5000000000}), "bytes=5000000000-\r\n"},
        {Formatted("100%% of %I64u", ULONGLONG{3}), "100% of 3"},
        {Formatted("%%I64u"), "%I64u"},
        {Formatted("%u", UINT_MAX), "4294967295"},
        {Formatted("%d", INT_MIN), "-2147483648"},
        {Formatted("%.1f KB/s", 12.34), "12.3 KB/s"},
        {Formatted("%s", ""), ""},
        {Formatted("no inserts"), "no inserts"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CStringFormat, ResultLongerThanAnyFixedBuffer) {
    const std::string insert(5000, 'x');
    EXPECT_EQ(Formatted("<%s>", insert.c_str()), "<" + insert + ">");
}

std::vector<std::string> Tokens(const char* text, const char* separators) {
    const CString source(text);
    std::vector<std::string> tokens;
    int start = 0;
    // The callers' loop: an empty token ends the list.
    for (CString token = source.Tokenize(separators, start); !token.IsEmpty() && tokens.size() < 100;
         token = source.Tokenize(separators, start)) {
        tokens.push_back(token.str());
    }
    EXPECT_EQ(start, -1) << text;
    return tokens;
}

TEST(CStringTokenize, SplitsOverCommaAndSemicolon) {
    const struct {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"text/html,image/png;*/*", {"text/html", "image/png", "*/*"}},
        {"a", {"a"}},
        {"", {}},
        {",;,", {}},
        {";;a,,b;", {"a", "b"}},
        {" a , b ", {" a ", " b "}},
        {"a,", {"a"}},
    };
    for (const auto& c : cases) EXPECT_THAT(Tokens(c.text, ",;"), ElementsAreArray(c.want)) << c.text;
}

TEST(CStringTokenize, StartBeyondTheTextEndsTheList) {
    const CString text("a,b");
    for (int start : {3, 4, -1}) {
        EXPECT_TRUE(text.Tokenize(",", start).IsEmpty());
        EXPECT_EQ(start, -1);
    }
}

TEST(CStringTrim, RemovesWhiteSpaceAtTheEndsOnly) {
    const struct {
        const char* text;
        const char* both;
        const char* left;
        const char* right;
    } cases[] = {
        {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
        {"\v\fa\f\v", "a", "a\f\v", "\v\fa"},
        {"", "", "", ""},
        {" \t ", "", "", ""},
        {"x", "x", "x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CString(c.text).Trim(), c.both) << '"' << c.text << '"';
        EXPECT_EQ(CString(c.text).TrimLeft(), c.left) << '"' << c.text << '"';
        EXPECT_EQ(CString(c.text).TrimRight(), c.right) << '"' << c.text << '"';
    }
}

TEST(CStringSearch, FindAndReverseFind) {
    const CString path("dir/sub/file.txt");
    EXPECT_EQ(path.ReverseFind('/'), 7);
    EXPECT_EQ(path.ReverseFind('\\'), -1);
    EXPECT_EQ(CString().ReverseFind('/'), -1);
    EXPECT_EQ(CString("/").ReverseFind('/'), 0);
    EXPECT_EQ(path.Find('/'), 3);
    EXPECT_EQ(path.Find('/', 4), 7);
    EXPECT_EQ(path.Find("file"), 8);
    EXPECT_EQ(path.Find("none"), -1);
    EXPECT_EQ(path.Find('d', 99), -1);
    EXPECT_EQ(path.Find("d", -1), -1);
}

TEST(CStringSubstrings, CountsAndPositionsAreClamped) {
    const CString text("hello");
    const struct {
        CString got;
        const char* want;
    } cases[] = {
        {text.Left(0), ""},
        {text.Left(2), "he"},
        {text.Left(99), "hello"},
        {text.Left(-1), ""},
        {text.Right(3), "llo"},
        {text.Right(99), "hello"},
        {text.Right(-2), ""},
        {text.Mid(1), "ello"},
        {text.Mid(5), ""},
        {text.Mid(9), ""},
        {text.Mid(-1), "hello"},
        {text.Mid(1, 3), "ell"},
        {text.Mid(3, 99), "lo"},
        {text.Mid(99, 1), ""},
        {text.Mid(1, -1), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(text.GetLength(), 5);
}

TEST(CStringWide, Utf8RoundTripAndBrokenBytes) {
    const CString text(
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9D\x84\x9E");
    const CStringW wide(text);
    EXPECT_EQ(wide.str(), std::wstring(L"Gr\u00FC\u00DFe \u20AC \U0001D11E"));
    EXPECT_EQ(CString(wide.GetString()), text);

    const struct {
        const char* bytes;
        std::wstring want;
    } broken[] = {
        {"a\xFF"
         "b",
            L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "x",
            L"\uFFFDx"},                          // cut short before an ASCII byte
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong form of '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // a surrogate
    };
    for (const auto& c : broken) EXPECT_EQ(CStringW(c.bytes).str(), c.want);
}

TEST(CStringWide, BytesKeepingPairGivesBackEveryByte) {
    const std::string cases[] = {
        "p\xE4ss\xF6rd",  // Latin-1
        "Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9D\x84\x9E",  // valid UTF-8
        "\xC3\xBC\xFC",        // valid, then a broken byte
        "\xE2\x82"
        "x\xC3",                     // cut short inside and at the end
        "\xC0\xAF\xED\xA0\x80\xFF",  // overlong, a surrogate, never valid
        std::string("nul\0inside", 10),
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(platform::BytesFromWide(platform::WideFromBytes(bytes)), bytes);
    }
    // Valid UTF-8 decodes as it always does, and a real wide text encodes as UTF-8.
    EXPECT_EQ(platform::WideFromBytes("Gr\xC3\xBC\xC3\x9F"
                                      "e"),
        std::wstring(L"Gr\u00FC\u00DFe"));
    EXPECT_EQ(platform::BytesFromWide(L"\u00E4"), "\xC3\xA4");
}

TEST(Wtoi64, DecimalTextToSigned64Bits) {
    const struct {
        const wchar_t* text;
        LONGLONG want;
    } cases[] = {
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L"- 5", 0},
        {L"0", 0},
        {L"  42", 42},
        {L"\t\n7", 7},
        {L"+5", 5},
        {L"-17", -17},
        {L"12abc", 12},
        {L"1 2", 1},
        {L"9223372036854775807", INT64_MAX},
        {L"9223372036854775808", INT64_MAX},
        {L"99999999999999999999999", INT64_MAX},
        {L"-9223372036854775808", INT64_MIN},
        {L"-9223372036854775809", INT64_MIN},
        {L"000000000000000000000000123", 123},
    };
    for (const auto& c : cases) EXPECT_EQ(_wtoi64(c.text), c.want) << CString(c.text).str();
    EXPECT_EQ(_wtoi64(nullptr), 0);
}

}  // namespace
