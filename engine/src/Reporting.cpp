// Error texts and the five reporting hooks.
#include "CCorvaner2Impl.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"

#include <cstddef>
#include <string>

namespace tolvarn2 {

namespace {
constexpr std::size_t kMaxMessageLength = 4095;
}

CString GetErrorText(DWORD error) {
    std::string text = platform::ErrorMessageText(error);
    if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
    return CString(text);
}

CString WinHttpErrorText(UINT stringId, DWORD error) {
    const DWORD code = error != 0 ? error : GetLastError();
    // Callers may format a report before any engine object exists.
    engine::RegisterEngineStrings();
    CString text;
    AfxFormatString1(text, stringId, GetErrorText(code));
    return text;
}

CString HttpStatusErrorText(UINT stringId, DWORD number) {
    CString insert;
    insert.Format("%u", number);
    engine::RegisterEngineStrings();
    CString text;
    AfxFormatString1(text, stringId, insert);
    return text;
}

void CCorvaner2::Impl::ReportWinHttpError(UINT stringId, DWORD error) {
    // A failure after an abort is the abort's doing (a closed handle): no news to the host.
    if (!self.IsAborted()) self.OnWinHttpError(stringId, error);
}

void CCorvaner2::Impl::ReportHttpStatusError(UINT stringId, DWORD number) {
    if (!self.IsAborted()) self.OnHttpStatusError(stringId, number);
}

void CCorvaner2::OnWinHttpError(UINT, DWORD) {}

void CCorvaner2::OnHttpStatusError(UINT, DWORD) {}

void CCorvaner2::SetStatus(const char*) {}

void CCorvaner2::SetStatus(UINT stringId, const char* insert) {
    CString text;
    AfxFormatString1(text, stringId, insert);
    SetStatus(text.GetString());
}

void CCorvaner2::SetStatus(UINT stringId) {
    CString text;
    if (text.LoadString(stringId)) SetStatus(text.GetString());
}

}  // namespace tolvarn2
