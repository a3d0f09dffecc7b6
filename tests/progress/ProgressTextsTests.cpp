/*
 * Pins the exact wording of the texts the download dialog shows, with no window or server
 * involved. Most tests walk a table of inputs and expected strings that sit on both sides of a
 * boundary where the unit, the rounding or the parsing changes. Results are turned into
 * std::string before comparing, so a mismatch is judged and printed by content. The later tests
 * cover text that comes from outside, namely redirect addresses, control characters and file names
 * taken from a URL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tolvarn2/platform/winhttp.h"
#include "tolvarn2/progress/ControlCharacters.h"
#include "tolvarn2/progress/ProgressTexts.h"

using namespace tolvarn2;

namespace {

using progress::CaptionText;
using progress::CopiedText;
using progress::DecodedFileName;
using progress::DisplayFileName;
using progress::FileFromText;
using progress::NotificationStatusText;
using progress::OverwriteQuestionText;
using progress::RateText;
using progress::SizeText;
using progress::TimeLeftText;
using progress::TimeText;

// The unit is chosen from the unrounded size, which is why 1048575 stays in KB. Megabytes are the
// largest unit: the biggest 64-bit value divided by 1048576 is just below 17592186044416 and
// rounds up to it.
TEST(ProgressTexts, SizesChangeUnitAtEachBoundary) {
    const struct {
        ULONGLONG size;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},
        {1, "1 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // 1023.999 rounds up with one decimal
        {1048576, "1.00 MB"},
        {1572864, "1.50 MB"},
        {4294967296ULL, "4096.00 MB"},  // upper 32 bits set
        {std::numeric_limits<ULONGLONG>::max(), "17592186044416.00 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(SizeText(c.size)), c.text) << c.size;
}

// There is no hour unit, so 3600 seconds stay "60 min", and a remainder of zero seconds is left
// out. The largest DWORD, 4294967295, is 71582788 times 60 plus 15, which shows that the value is
// treated as unsigned.
TEST(ProgressTexts, TimesUseSecondsThenMinutes) {
    const struct {
        DWORD seconds;
        const char* text;
    } cases[] = {
        {0, "0 sec"},
        {59, "59 sec"},
        {60, "1 min"},
        {61, "1 min 1 sec"},
        {125, "2 min 5 sec"},
        {3600, "60 min"},
        {0xFFFFFFFF, "71582788 min 15 sec"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(TimeText(c.seconds)), c.text) << c.seconds;
}

// The arguments are seconds, bytes copied and total bytes. Each size picks its own unit, so "1023
// Bytes of 1.0 KB" mixes two, and a total of zero is valid input.
TEST(ProgressTexts, TimeLeftLineCombinesTimeAndSizes) {
    EXPECT_EQ(std::string(TimeLeftText(125, 1572864, 10485760)), "2 min 5 sec (1.50 MB of 10.00 MB copied)");
    EXPECT_EQ(std::string(TimeLeftText(0, 1023, 1024)), "0 sec (1023 Bytes of 1.0 KB copied)");
    EXPECT_EQ(std::string(CopiedText(0, 0)), "0 Bytes of 0 Bytes");
}

// The rate is given in KB per second. Below 1 it is multiplied by 1024, so 0.9999 gives 1023.9 and
// is shown as 1024 bytes. Below 10 there are two decimals and from 10 on none; the choice is made
// before rounding, so 9.999 becomes "10.00" and not "10".
TEST(ProgressTexts, RatesInBytesBelowOneKilobytePerSecond) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0.0, "0 Bytes/Sec"},
        {0.5, "512 Bytes/Sec"},
        {0.9999, "1024 Bytes/Sec"},
        {1.0, "1.00 KB/Sec"},
        {9.999, "10.00 KB/Sec"},
        {10.0, "10 KB/Sec"},
        {123.4, "123 KB/Sec"},
        {123.5, "124 KB/Sec"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(RateText(c.rate)), c.text) << c.rate;
}

TEST(ProgressTexts, CaptionAndFileFromLine) {
    // The "%" right after the first insert must survive the formatting.
    EXPECT_EQ(std::string(CaptionText(45, "setup.exe")), "45% of setup.exe Completed");
    // An empty name leaves both of its surrounding spaces in place.
    EXPECT_EQ(std::string(CaptionText(0, "")), "0% of  Completed");
    EXPECT_EQ(std::string(FileFromText("report.pdf", "server")), "report.pdf from server");
    EXPECT_EQ(std::string(FileFromText("", "server")), " from server");
}

TEST(ProgressTexts, OverwriteQuestionNamesTheTarget) {
    EXPECT_EQ(std::string(OverwriteQuestionText("/tmp/a b.bin")),
        "The file '/tmp/a b.bin' already exists.\nDo you want to replace it?");
}

TEST(ProgressTexts, OnlyFiveNotificationsShowAStatus) {
    const struct {
        DWORD status;
        const char* text;  // null: no status
    } cases[] = {
        {WINHTTP_CALLBACK_STATUS_RESOLVING_NAME, "Resolving name: h\xC3\xBC.example"},
        {WINHTTP_CALLBACK_STATUS_NAME_RESOLVED, "Resolved name to h\xC3\xBC.example"},
        {WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER, "Connecting to h\xC3\xBC.example"},
        {WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER, "Connected to h\xC3\xBC.example"},
        {WINHTTP_CALLBACK_STATUS_REDIRECT, "Redirecting to h\xC3\xBC.example"},
        {0, nullptr},
        {3, nullptr},
        {WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, nullptr},
        {WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, nullptr},
        {0x8000, nullptr},
    };
    // The input is wide text and the expected output is UTF-8, so the single character U+00FC has
    // to come out as the two bytes C3 BC.
    const wchar_t* information = L"h\u00FC.example";
    for (const auto& c : cases) {
        const auto text = NotificationStatusText(c.status, information);
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.status;
        } else {
            // Fatal, because the next line reads the optional, which is undefined when it is
            // empty.
            ASSERT_TRUE(text.has_value()) << c.status;
            EXPECT_EQ(std::string(*text), c.text);
        }
    }
}

// Only the part between "//" and the first slash or question mark can hold credentials, so an "@"
// in a path or query stays. Within that part the last "@" counts: in "a:b@c@h" everything before
// "@h" is replaced by "***".
TEST(ProgressTexts, ARedirectsUrlIsShownWithoutItsCredentials) {
    const struct {
        const wchar_t* url;
        const char* text;
    } cases[] = {
        {L"http://alice:secret@h/x", "Redirecting to http://***@h/x"},
        {L"https://token@h:8443/x?a=@b", "Redirecting to https://***@h:8443/x?a=@b"},
        {L"http://a:b@c@h/", "Redirecting to http://***@h/"},
        {L"http://h/x@y", "Redirecting to http://h/x@y"},
        {L"http://h?u=a:b@c", "Redirecting to http://h?u=a:b@c"},
        {L"http://h/?next=http://a:b@c", "Redirecting to http://h/?next=http://a:b@c"},
    };
    for (const auto& c : cases) {
        const auto text = NotificationStatusText(WINHTTP_CALLBACK_STATUS_REDIRECT, c.url);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(std::string(*text), c.text);
    }
}

// Each control character a terminal acts on, and the bytes next to them that it does not.
TEST(ProgressTexts, VisibleTextEscapesEveryControlCharacterByteForByte) {
    // Bytes 80 to 9F are controls only when they stand alone or follow C2 as one character, so the
    // 9B that ends U+201B stays. Some literals are split because a hex escape takes in every hex
    // digit that follows: unsplit, "\x9B2" would be read as one escape.
    const struct {
        std::string text;
        std::string visible;
    } cases[] = {
        {"plain caf\xC3\xA9 \xE2\x80\x9B", "plain caf\xC3\xA9 \xE2\x80\x9B"},  // U+201B ends in 0x9B
        {"\x1B[31mred", "\\x1b[31mred"},
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"\x1F \x20", "\\x1f  "},
        {"del\x7F", "del\\x7f"},
        {"\xC2\x9B"
         "2J",
            "\\xc2\\x9b2J"},                                           // CSI as U+009B
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xc2\\x80\\xc2\\x9f\xC2\xA0"},  // U+0080, U+009F; U+00A0 is no control
        {"\x9B"
         "2J",
            "\\x9b2J"},             // CSI as one byte, part of no character
        {"\xE2\x9B", "\xE2\\x9b"},  // a character cut short
        {"\x80\x9F\xA0", "\\x80\\x9f\xA0"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress::VisibleText(c.text), c.visible) << c.visible;
}

// The last slash decides when there is one, and backslashes count only in a text without slashes.
// Texts shorter than two characters come back whole, so "/" names itself while "x/" gives an empty
// name.
TEST(ProgressTexts, FileNameIsWhatFollowsTheLastSeparator) {
    const struct {
        const char* object;
        const char* name;
    } cases[] = {
        {"/files/setup.exe", "setup.exe"},
        {"/files/report.pdf?x=1", "report.pdf?x=1"},
        {"/files/", ""},
        {"/", "/"},  // shorter than 2 characters
        {"a", "a"},
        {"", ""},
        {"x/", ""},
        {"\\files\\a.txt", "a.txt"},  // backslashes only
        {"/dir\\file", "dir\\file"},  // a slash wins over a later backslash
        {"plain.bin", "plain.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(DisplayFileName(c.object)), c.name) << c.object;
}

// The name is cut off first and decoded afterwards, so "%2F" cannot create a new separator. A
// percent sign without two hex digits stays as written, and so does "%00", since a zero byte would
// end the name early. Hex digits count in either case: "%4a" and "%4A" both give "J".
TEST(ProgressTexts, DecodedFileNameUndoesThePercentEscapesOfTheNameOnly) {
    const struct {
        const char* object;
        const char* name;
    } cases[] = {
        {"/files/a%20b.txt", "a b.txt"},
        {"/dir%2Fname/a%2fb", "a/b"},  // an escaped slash is part of the name, not a separator
        {"/caf%C3%A9.txt", "caf\xC3\xA9.txt"},
        {"/100%25.txt", "100%.txt"},
        {"/50%.txt", "50%.txt"},
        {"/a%2", "a%2"},
        {"/a%zz", "a%zz"},
        {"/nul%00byte", "nul%00byte"},
        {"/%41%4a%4A", "AJJ"},
        {"/plain.bin", "plain.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(DecodedFileName(c.object)), c.name) << c.object;
}

}  // namespace
