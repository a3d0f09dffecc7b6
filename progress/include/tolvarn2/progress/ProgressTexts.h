// The texts a download shows: sizes, times, rates, the caption and the status texts of
// the HTTP layer's notifications. Shared by the progress dialog and the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace progress {

// "1023 Bytes", "1.0 KB", "4096.00 MB".
CString SizeText(ULONGLONG size);
// "59 sec", "1 min", "1 min 1 sec"; there is no unit above minutes.
CString TimeText(DWORD seconds);
// "1.50 MB of 10.00 MB".
CString CopiedText(ULONGLONG bytesSoFar, ULONGLONG total);
// "2 min 5 sec (1.50 MB of 10.00 MB copied)".
CString TimeLeftText(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total);
// Rate in bytes per millisecond, shown as "512 Bytes/Sec", "1.00 KB/Sec", "123 KB/Sec".
CString RateText(double bytesPerMillisecond);
// "45% of setup.exe Completed".
CString CaptionText(int percent, const char* fileName);
// "setup.exe from example.com".
CString FileFromText(const char* fileName, const char* server);
// The overwrite question for an existing target.
CString OverwriteQuestionText(const char* targetPath);

// The string shown for a notification of the HTTP layer, 0 when it shows none.
UINT NotificationStringId(DWORD status);
// The URL with its user information (user name and password) shown as "***".
std::string CredentialsBlanked(std::string_view url);
// What a notification's status text shows of its information, a wide string for every
// notification that shows one: a redirect's URL with CredentialsBlanked.
CString NotificationInsert(DWORD status, LPCVOID information);
// The status text of a notification; nothing for those that show none.
std::optional<CString> NotificationStatusText(DWORD status, LPCVOID information);

// The file name shown for the object (path) of a URL: what follows the last "/", else
// the last "\"; the whole object when it has neither or is shorter than 2 characters.
CString DisplayFileName(const CString& object);
// The file name as the user would type it: DisplayFileName with its %XX escapes decoded.
// An escape that is not two hex digits, or that stands for a zero byte, stays as written.
CString DecodedFileName(const CString& object);

// The text with its %XX escapes decoded; an escape that is not two hex digits stays as
// written, and so does one for a zero byte when keepZeroBytes.
std::string PercentDecoded(std::string_view text, bool keepZeroBytes = false);
// The name a download of path (a URL's path, with or without query and fragment) is saved
// under: its last segment, decoded but for control characters (ControlCharacterLength),
// which stay as %XX escapes; none when that names no file to write into (empty, ".",
// "..", or holding a slash or a zero byte).
std::optional<std::string> FileNameToSave(std::string_view path);

}  // namespace progress

}  // namespace tolvarn2
#pragma GCC visibility pop
