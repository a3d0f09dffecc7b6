/*
 * Asks for a user name and password under the caller's caption; the two public members supply the
 * initial text and receive the entered text.
 */
#include "app/CCredentialsDlg.h"

#include "app/AppResources.h"
#include "tolvarn2/platform/DataExchange.h"

using namespace tolvarn2;

CCredentialsDlg::CCredentialsDlg(const CString& caption, CWnd* parent)
    : CDialog(app::IDD_CREDENTIALS, parent), m_caption(caption) {
    app::RegisterAppResources();
}

void CCredentialsDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, app::IDC_CREDENTIALS_USER, m_userName);
    DDX_Text(dx, app::IDC_CREDENTIALS_PASSWORD, m_password);
}

BOOL CCredentialsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Replaces the template's fixed title, so the user sees who is asking.
    SetWindowText(m_caption);
    return TRUE;
}
