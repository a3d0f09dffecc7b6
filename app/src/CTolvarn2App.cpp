#include "CTolvarn2App.h"

#include "CTolvarnDlg2.h"

BOOL CTolvarn2App::InitInstance() {
    CTolvarnDlg2 dialog(nullptr);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog dies with this frame; nothing may reach it through the application later.
    m_pMainWnd = nullptr;
    return FALSE;
}
