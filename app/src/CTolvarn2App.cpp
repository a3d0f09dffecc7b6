#include "app/CTolvarn2App.h"

#include "app/CTolvarnDlg2.h"
#include "tolvarn2/platform/TerminationSignals.h"

using namespace tolvarn2;

BOOL CTolvarn2App::InitInstance() {
    // Logout, shutdown or Ctrl-C cancel a running download, so no partial file is left.
    platform::CloseWindowsOnTerminationSignals();
    CTolvarnDlg2 dialog(nullptr);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog dies with this frame; nothing may reach it through the application later.
    m_pMainWnd = nullptr;
    return FALSE;
}
