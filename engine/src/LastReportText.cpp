/*
 * Keeps a report as its finished text, formatted at the time of the call, each one replacing the
 * last.
 */
#include "tolvarn2/engine/LastReportText.h"

#include "tolvarn2/engine/CCorvaner2.h"

namespace tolvarn2 {

namespace engine {

void LastReportText::Keep(UINT stringId, DWORD error) { *this = WinHttpErrorText(stringId, error); }

void LastReportText::KeepStatus(UINT stringId, DWORD number) { *this = HttpStatusErrorText(stringId, number); }

}  // namespace engine

}  // namespace tolvarn2
