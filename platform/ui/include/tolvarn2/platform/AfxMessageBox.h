// Message boxes with the application's name as caption, and a seam that answers them
// instead of showing them (for tests and for hosts without a screen).
#pragma once

#include <functional>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Messages.h"

namespace tolvarn2 {

// Shows the text with the buttons and icon of type (MB_OK, MB_YESNO | MB_ICONQUESTION,
// ...) centred over the dialog that shows it (the topmost modal one, else the active window),
// transient for it and with its icon, and returns the button pressed: IDOK, IDYES, IDNO, ...
// From a thread other than the user-interface thread it waits for that thread to show it.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
// The text of a string resource.
int AfxMessageBox(UINT textId, UINT type = MB_OK, UINT helpId = 0);

namespace platform {

struct MessageBoxRequest {
    CString text;
    CString caption;
    UINT type;
};

// While set, every message box goes to the answerer instead of the screen and returns
// what it returns; an empty function restores real boxes. Returns the previous answerer.
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest& request)>;
MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

}  // namespace platform

}  // namespace tolvarn2
