/*
 * Turns a download's figures, file names and HTTP notifications into the strings a user sees. The
 * number functions choose a unit, print the figure and hand it as an insert to one of two helpers
 * that first make sure the string table is registered; longer texts nest shorter ones. A
 * notification goes from its status to a string id and from there to an insert, with a redirect's
 * credentials masked on the way. File names bypass the table: lenient functions serve display, a
 * strict one decides what may be written to disk.
 */
#include "tolvarn2/progress/ProgressTexts.h"

#include <cstddef>
#include <optional>
#include <string>

#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/UrlAuthority.h"
#include "tolvarn2/platform/winhttp.h"
#include "tolvarn2/progress/ControlCharacters.h"
#include "tolvarn2/progress/ProgressStrings.h"

namespace tolvarn2 {

namespace progress {
namespace {

constexpr ULONGLONG kKilobyte = 1024;
constexpr ULONGLONG kMegabyte = 1024 * 1024;
constexpr DWORD kSecondsPerMinute = 60;

CString Formatted1(UINT id, const char* insert) {
    // Must come before the lookup by id, since the first text asked for may also be the first use
    // of the table.
    RegisterProgressStrings();
    CString text;
    AfxFormatString1(text, id, insert);
    return text;
}

CString Formatted2(UINT id, const char* insert1, const char* insert2) {
    RegisterProgressStrings();
    CString text;
    AfxFormatString2(text, id, insert1, insert2);
    return text;
}

CString Unsigned(DWORD value) {
    CString text;
    text.Format("%u", value);
    return text;
}

}  // namespace

// The unit is chosen from the exact byte count, before rounding: 1023 stays in bytes, 1536 is 1536
// / 1024 = "1.5 KB", and 1572864 is "1.50 MB". Larger sizes stay in megabytes.
CString SizeText(ULONGLONG size) {
    CString number;
    if (size < kKilobyte) {
        number.Format("%I64u", size);
        return Formatted1(IDS_BYTES, number);
    }
    if (size < kMegabyte) {
        number.Format("%0.1f", static_cast<double>(size) / static_cast<double>(kKilobyte));
        return Formatted1(IDS_KILOBYTES, number);
    }
    number.Format("%0.2f", static_cast<double>(size) / static_cast<double>(kMegabyte));
    return Formatted1(IDS_MEGABYTES, number);
}

CString TimeText(DWORD seconds) {
    // The CString returned by Unsigned is a temporary that lives until the full expression ends,
    // so the pointer passed on stays valid during the call.
    if (seconds < kSecondsPerMinute) return Formatted1(IDS_SECONDS, Unsigned(seconds));
    const DWORD minutes = seconds / kSecondsPerMinute;
    const DWORD rest = seconds % kSecondsPerMinute;
    if (rest == 0) return Formatted1(IDS_MINUTES, Unsigned(minutes));
    return Formatted2(IDS_MINUTES_SECONDS, Unsigned(minutes), Unsigned(rest));
}

CString CopiedText(ULONGLONG bytesSoFar, ULONGLONG total) {
    return Formatted2(IDS_SIZE_OF_TOTAL, SizeText(bytesSoFar), SizeText(total));
}

CString TimeLeftText(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total) {
    // The second insert is itself a finished text, "1.50 MB of 10.00 MB"; the word "copied" and
    // the parentheses come from the outer string.
    return Formatted2(IDS_TIME_LEFT, TimeText(seconds), CopiedText(bytesSoFar, total));
}

CString RateText(double bytesPerMillisecond) {
    CString number;
    if (bytesPerMillisecond < 1.0) {
        // One byte per millisecond is shown as one KB per second; below it, bytes per second.
        number.Format("%0.0f", bytesPerMillisecond * 1024.0);
        return Formatted1(IDS_BYTES_PER_SEC, number);
    }
    // Two decimals below 10 and none from there on: 1.5 gives "1.50 KB/Sec", 123.4 gives "123
    // KB/Sec".
    number.Format(bytesPerMillisecond < 10.0 ? "%0.2f" : "%0.0f", bytesPerMillisecond);
    return Formatted1(IDS_KB_PER_SEC, number);
}

CString CaptionText(int percent, const char* fileName) {
    CString number;
    number.Format("%d", percent);
    return Formatted2(IDS_PERCENT_COMPLETED, number, fileName);
}

CString FileFromText(const char* fileName, const char* server) { return Formatted2(IDS_FILE_FROM, fileName, server); }

CString OverwriteQuestionText(const char* targetPath) { return Formatted1(IDS_OVERWRITE_QUESTION, targetPath); }

UINT NotificationStringId(DWORD status) {
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
            return IDS_RESOLVING_NAME;
        case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
            return IDS_RESOLVED_NAME;
        case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
            return IDS_CONNECTING_TO;
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            return IDS_CONNECTED_TO;
        case WINHTTP_CALLBACK_STATUS_REDIRECT:
            return IDS_REDIRECTING_TO;
        default:
            // 0 is free to mean "no text" because none of the string ids is 0;
            // NotificationStatusText relies on that.
            return 0;
    }
}

std::string CredentialsBlanked(std::string_view url) {
    const std::optional<platform::TextSpan> userInfo = platform::UrlUserInfoSpan(url);
    if (!userInfo) return std::string(url);
    // The mask has a fixed width, so it does not reveal how long the name and password were.
    return std::string(url.substr(0, userInfo->offset)) + "***" +
           std::string(url.substr(userInfo->offset + userInfo->length));
}

CString NotificationInsert(DWORD status, LPCVOID information) {
    // The cast holds only for notifications whose information is a wide string; null becomes an
    // empty insert.
    const CString insert = information ? CString(static_cast<const wchar_t*>(information)) : CString();
    // A redirect's Location may carry a user name and password, which are never shown.
    if (status == WINHTTP_CALLBACK_STATUS_REDIRECT) return CString(CredentialsBlanked(insert.str()).c_str());
    return insert;
}

std::optional<CString> NotificationStatusText(DWORD status, LPCVOID information) {
    const UINT id = NotificationStringId(status);
    // Returning here also keeps NotificationInsert from reading the information of other
    // notifications as a wide string, which it need not be.
    if (id == 0) return std::nullopt;
    return Formatted1(id, NotificationInsert(status, information));
}

CString DisplayFileName(const CString& object) {
    int separator = object.ReverseFind('/');
    // A backslash counts only when there is no "/" at all, so "a/b\c" gives "b\c".
    if (separator == -1) separator = object.ReverseFind('\\');
    if (separator == -1 || object.GetLength() < 2) return object;
    // For "/dir/file.zip" the separator is at 4 and the length 13, which leaves the last 8
    // characters, "file.zip". An object ending in its separator gives an empty name.
    return object.Right(object.GetLength() - separator - 1);
}

CString DecodedFileName(const CString& object) {
    // Zero bytes are kept as "%00" because the result passes through c_str(), where a decoded one
    // would cut the name short.
    return CString(PercentDecoded(DisplayFileName(object).str(), true).c_str());
}

std::string PercentDecoded(std::string_view text, bool keepZeroBytes) {
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low >= 0 && !(keepZeroBytes && (high | low) == 0)) {
            decoded.push_back(static_cast<char>(high * 16 + low));
            // Skips the two digits; the loop's own step passes the "%". Output is not scanned
            // again, so "%2541" becomes "%41" and not "A".
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::optional<std::string> FileNameToSave(std::string_view path) {
    // The query goes first, because a slash inside it would otherwise be taken for the last one:
    // "/a/b.bin?x=/c" must give "b.bin".
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    // Splitting comes before decoding and the checks after it, so "%2E%2E" is refused as ".." and
    // an encoded slash, "%2F", is found inside the name. Zero bytes are decoded here so that the
    // check below sees them.
    const std::string name = PercentDecoded(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Control characters stay percent-encoded: a name holding ESC or a newline would act on
    // every terminal and listing that shows it.
    return ControlsEscaped(name, "%", "0123456789ABCDEF");
}

}  // namespace progress

}  // namespace tolvarn2
