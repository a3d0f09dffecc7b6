// The text of the last failure a download reported, which a host shows once Download has
// returned: each report replaces it whole, and it stays empty while nothing was reported.
// It is the text itself, so a host reads and shows it as any CString.
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace engine {

class LastReportText : public CString {
public:
    using CString::CString;
    using CString::operator=;

    // What OnWinHttpError reports: string stringId with the error's text (error 0: the
    // calling thread's last error).
    void Keep(UINT stringId, DWORD error);
    // What OnHttpStatusError reports: string stringId with the status number.
    void KeepStatus(UINT stringId, DWORD number);
};

}  // namespace engine

}  // namespace tolvarn2
#pragma GCC visibility pop
