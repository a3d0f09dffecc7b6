// The question for a user name and password that a server (401) or proxy (407) asks for.
#pragma once

#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

class CCredentialsDlg : public CDialog {
public:
    // caption: names the server or the proxy that asks.
    CCredentialsDlg(const CString& caption, CWnd* parent = nullptr);

    CString m_userName;
    CString m_password;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

private:
    CString m_caption;
};
