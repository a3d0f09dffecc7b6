// Accessible names through Qt's accessibility, which speaks AT-SPI on the desktop.
#include "tolvarn2/platform/Accessibility.h"

#include "Window_qt.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform {

void SetAccessibleName(CWnd& control, LPCSTR name) {
    const HWND handle = control.m_hWnd;
    const QString text = ui::ToQString(name);
    ui::OnWindowThread(handle, [handle, text] {
        if (ui::NativeWindow* native = ui::NativeWindow::FromHandle(handle); native != nullptr && native->Widget())
            native->Widget()->setAccessibleName(text);
    });
}

}  // namespace platform

}  // namespace tolvarn2
