/*
 * Builds the progress dialog's layout in code and registers it with its strings and animation
 * clip, so that the dialog can find them by id. The dialog's constructor triggers this, and a once
 * flag makes later calls return without registering again.
 */
#include <mutex>
#include <string>
#include <vector>

#include "embedded/download_clip.h"
#include "tolvarn2/platform/AfxResources.h"

#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/WindowStyles.h"
#include "tolvarn2/progress/ProgressResources.h"
#include "tolvarn2/progress/ProgressStrings.h"

namespace tolvarn2 {

namespace progress {
namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;

platform::DialogTemplate ProgressDialogTemplate() {
    platform::DialogTemplate dialog;
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    dialog.caption = "File Download";
    dialog.font = {"MS Sans Serif", 8, 0, false, 1};
    dialog.x = 0;
    dialog.y = 0;
    dialog.cx = 228;
    dialog.cy = 143;
    // Each item gives class, id, text, style, extended style, then x, y, width and height in
    // dialog units. The layout keeps a margin of 7: the status line ends at 7 + 214 = 221 of 228,
    // and the button at 122 + 14 = 136 of 143. Captions that no code looks up have the id -1.
    dialog.items = {
        {ANIMATE_CLASS, IDC_ANIMATE, "Animate1", kChild | ACS_TRANSPARENT, 0, 7, 7, 192, 32},
        {WC_STATIC, IDC_STATUS, "", kLabel, 0, 7, 47, 214, 8},
        {WC_STATIC, IDC_FILE_FROM, "", kLabel, 0, 7, 60, 214, 8},
        {PROGRESS_CLASS, IDC_PROGRESS, "Progress1", kChild | WS_BORDER, 0, 7, 74, 214, 10},
        {WC_STATIC, -1, "Estimated time left:", kLabel, 0, 7, 91, 60, 8},
        {WC_STATIC, IDC_TIME_LEFT, "", kLabel, 0, 79, 91, 142, 8},
        {WC_STATIC, -1, "Transfer rate:", kLabel, 0, 7, 104, 43, 8},
        {WC_STATIC, IDC_TRANSFER_RATE, "", kLabel, 0, 80, 104, 141, 8},
        {WC_BUTTON, IDCANCEL, "Cancel", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 171, 122, 50, 14},
    };
    return dialog;
}

}  // namespace

void RegisterProgressDialogResources() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it is done, so none goes on with a
    // half-registered set.
    std::call_once(once, [] {
        RegisterProgressStrings();
        platform::RegisterDialogTemplate(IDD_PROGRESS, ProgressDialogTemplate());
        platform::RegisterResource(kClipResourceType, IDR_DOWNLOAD_CLIP, {download_clip, download_clip_size});
    });
}

}  // namespace progress

}  // namespace tolvarn2
