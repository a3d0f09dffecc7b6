// The settings dialog: every option of the downloader, and a Download button that runs
// one download in a fresh progress dialog, as often as the user likes.
#pragma once

#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {
class CCorvaner2;
class CCorvanDlg2;
class CFileDialog;
}  // namespace tolvarn2

using namespace tolvarn2;

class CTolvarnDlg2 : public CDialog {
public:
    explicit CTolvarnDlg2(CWnd* parent = nullptr);

    const platform::MessageMap& GetMessageMap() const override;

    // The settings in the order of the copy table, converted as the engine keeps them.
    void CopySettingsTo(CCorvaner2& engine) const;

    CString m_fileText;
    CString m_serverPasswordText;
    CString m_proxyPasswordText;
    CString m_urlText;
    CString m_serverUserText;
    CString m_proxyUserText;
    UINT m_resumeOffsetValue = 0;
    int m_connectionTypeIndex = 0;
    int m_promptOverwriteCheck = 0;
    int m_promptServerCheck = 0;
    int m_promptProxyCheck = 0;
    CString m_proxyServerText;
    double m_speedLimitValue = 0.0;
    int m_noRedirectCheck = 0;
    CString m_acceptTypesText = "*/*";
    int m_serverPreauthCheck = 1;
    int m_proxyPreauthCheck = 1;
    CString m_referrerText;
    int m_serverSchemeIndex = 0;
    int m_proxySchemeIndex = 0;
    int m_ignoreUnknownCACheck = 0;
    int m_ignoreWrongUsageCheck = 0;
    int m_ignoreCertCNInvalidCheck = 0;
    int m_ignoreCertDateInvalidCheck = 0;
    HICON m_hIcon = nullptr;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDownload();
    // "...": the desktop's save dialog for the file field.
    void OnChooseFile();
    // An empty file field gets the URL's file name in the Downloads folder.
    void OnUrlKillFocus();

    // Runs the prepared save dialog modally and returns its result.
    virtual INT_PTR RunFileDialog(CFileDialog& dialog);

    // Runs the prepared progress dialog modally and returns its result.
    virtual INT_PTR RunProgressDialog(CCorvanDlg2& dialog);

private:
    // The existing file last chosen with "...", whose chooser asked before replacing it;
    // empty when none, or once a download has been started.
    CString m_replaceConfirmedFor;
};

namespace app {

// Where a minimised window draws its icon along one axis: centred, rounding half up,
// truncating toward zero when the icon is the larger.
int IconOrigin(int clientExtent, int iconExtent);

// The file name a URL ends in, as a user would type it: the last part of its path,
// percent-decoded, without query or fragment; empty when the URL cannot be read or names
// no file.
CString FileNameOfUrl(const CString& url);

}  // namespace app
