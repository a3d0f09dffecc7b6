/*
 * Shows the downloader's settings, checks them and runs one modal download for each accepted press
 * of Download. DoDataExchange moves values between controls and members and, when saving, refuses
 * missing or unreadable input; once that passes, CopySettingsTo hands the members to a fresh
 * progress dialog. The two handlers that fill the file field read and write the controls directly,
 * so they work while other fields are still incomplete. A file whose replacement the save dialog
 * has settled is remembered until the next download starts.
 */
#include "app/CTolvarnDlg2.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/AppResources.h"
#include "app/CTolvarnProgressDlg.h"
#include "app/SettingsChoices.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/DownloadUrl.h"
#include "tolvarn2/platform/Accessibility.h"
#include "tolvarn2/platform/AfxMessageBox.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/CFileDialog.h"
#include "tolvarn2/platform/CRect.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/DataExchange.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/KnownFolders.h"
#include "tolvarn2/platform/MessageMap.h"
#include "tolvarn2/platform/winhttp.h"
#include "tolvarn2/progress/CCorvanDlg2.h"
#include "tolvarn2/progress/ProgressTexts.h"

using namespace tolvarn2;

namespace {

// Position of "Use Proxy Server Connection" in kConnectionChoices; the two must change together.
constexpr int kProxyServerConnection = 2;
// In the unit of the field, kilobytes per second.
constexpr double kLargestSpeedLimit = 200000000.0;

// Stops the exchange at the field the user has to fill in.
void FailAt(CDataExchange* dx, int id, const char* message) {
    // Names the control that Fail returns the focus to, so it has to come first.
    dx->PrepareEditCtrl(id);
    AfxMessageBox(message, MB_OK);
    dx->Fail();
}

// What the download would make of the URL, as the user's message: empty when it can be read.
const char* UnreadableUrlMessage(const CString& url) {
    DWORD serviceType = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    // Only success or failure matters here; the parsed parts are dropped.
    if (engine::ParseDownloadUrl(url, serviceType, server, object, port)) return "";
    // The error code belongs to the parse just made, so no other call that could set it may come
    // in between.
    return GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME
               ? "The URL to download uses an unsupported scheme: only http and https URLs can be downloaded"
               : "The URL to download cannot be read";
}

}  // namespace

namespace app {

// The added 1 does the rounding: a 37 pixel client with a 32 pixel icon gives (37 - 32 + 1) / 2 =
// 3, where the exact half is 2.5. With a 28 pixel client it is -3 / 2 = -1.
int IconOrigin(int clientExtent, int iconExtent) { return (clientExtent - iconExtent + 1) / 2; }

CString FileNameOfUrl(const CString& url) {
    DWORD serviceType = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    // Callers take an empty name as "nothing to propose", so an unreadable URL raises no message
    // here.
    if (!engine::ParseDownloadUrl(url, serviceType, server, object, port)) return CString();
    const std::optional<std::string> name = progress::FileNameToSave(object.str());
    return name ? CString(name->c_str()) : CString();
}

}  // namespace app

CTolvarnDlg2::CTolvarnDlg2(CWnd* parent) : CDialog(app::IDD_SETTINGS, parent) {
    // Must precede the icon lookup below, which searches the registered resources.
    app::RegisterAppResources();
    const LPCSTR icon = MAKEINTRESOURCE(app::IDR_MAINFRAME);
    m_hIcon = LoadIcon(AfxFindResourceHandle(icon, MAKEINTRESOURCE(RT_GROUP_ICON_ID)), icon);
}

const platform::MessageMap& CTolvarnDlg2::GetMessageMap() const {
    // Built on the first call and shared by all instances. Messages without an entry here, the OK
    // and Cancel buttons among them, go on to CDialog's map.
    static const platform::MessageMap map(CDialog::GetMessageMap(),
        {
            platform::MessageEntry(WM_PAINT, &CTolvarnDlg2::OnPaint),
            platform::MessageEntry(WM_QUERYDRAGICON, &CTolvarnDlg2::OnQueryDragIcon),
            platform::CommandEntry(BN_CLICKED, app::IDC_DOWNLOAD, &CTolvarnDlg2::OnDownload),
            platform::CommandEntry(BN_CLICKED, app::IDC_CHOOSE_FILE, &CTolvarnDlg2::OnChooseFile),
            platform::CommandEntry(EN_KILLFOCUS, app::IDC_URL, &CTolvarnDlg2::OnUrlKillFocus),
        });
    return map;
}

// Runs in both directions: members to controls when the dialog opens, controls to members on
// UpdateData(TRUE). The checks at the end apply to the second direction only.
void CTolvarnDlg2::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, app::IDC_FILE, m_fileText);
    DDX_Text(dx, app::IDC_SERVER_PASSWORD, m_serverPasswordText);
    DDX_Text(dx, app::IDC_PROXY_PASSWORD, m_proxyPasswordText);
    DDX_Text(dx, app::IDC_URL, m_urlText);
    DDX_Text(dx, app::IDC_SERVER_USER, m_serverUserText);
    DDX_Text(dx, app::IDC_PROXY_USER, m_proxyUserText);
    DDX_Text(dx, app::IDC_RESUME_OFFSET, m_resumeOffsetValue);
    DDX_CBIndex(dx, app::IDC_CONNECTION_TYPE, m_connectionTypeIndex);
    DDX_Check(dx, app::IDC_PROMPT_OVERWRITE, m_promptOverwriteCheck);
    DDX_Check(dx, app::IDC_PROMPT_SERVER, m_promptServerCheck);
    DDX_Check(dx, app::IDC_PROMPT_PROXY, m_promptProxyCheck);
    DDX_Text(dx, app::IDC_PROXY_SERVER, m_proxyServerText);
    DDX_Text(dx, app::IDC_SPEED_LIMIT, m_speedLimitValue);
    // Follows its own DDX_Text directly, so that a value out of range sends the user back to the
    // speed field.
    DDV_MinMaxDouble(dx, m_speedLimitValue, 0.0, kLargestSpeedLimit);
    DDX_Check(dx, app::IDC_NO_REDIRECT, m_noRedirectCheck);
    DDX_Text(dx, app::IDC_ACCEPT_TYPES, m_acceptTypesText);
    DDX_Check(dx, app::IDC_SERVER_PREAUTH, m_serverPreauthCheck);
    DDX_Check(dx, app::IDC_PROXY_PREAUTH, m_proxyPreauthCheck);
    DDX_Text(dx, app::IDC_REFERRER, m_referrerText);
    DDX_CBIndex(dx, app::IDC_SERVER_SCHEME, m_serverSchemeIndex);
    DDX_CBIndex(dx, app::IDC_PROXY_SCHEME, m_proxySchemeIndex);
    DDX_Check(dx, app::IDC_IGNORE_UNKNOWN_CA, m_ignoreUnknownCACheck);
    DDX_Check(dx, app::IDC_IGNORE_WRONG_USAGE, m_ignoreWrongUsageCheck);
    DDX_Check(dx, app::IDC_IGNORE_CERT_CN_INVALID, m_ignoreCertCNInvalidCheck);
    DDX_Check(dx, app::IDC_IGNORE_CERT_DATE_INVALID, m_ignoreCertDateInvalidCheck);

    // Loading the controls needs no checks, since an empty URL is normal when the dialog opens.
    // After a failed conversion or range check a further message would only pile up.
    if (!dx->m_bSaveAndValidate || dx->HasFailed()) return;
    // The chain stops at the first problem, so the user gets one message at a time. The empty URL
    // is tested before parsing to get its own wording.
    if (m_urlText.IsEmpty()) {
        FailAt(dx, app::IDC_URL, "Please enter a non-empty URL to download");
    } else if (const char* message = UnreadableUrlMessage(m_urlText); *message != '\0') {
        FailAt(dx, app::IDC_URL, message);
    } else if (m_fileText.IsEmpty()) {
        // Connection types 0 and 1 pass with an empty proxy server; only type 2 needs one.
        FailAt(dx, app::IDC_FILE, "Please specify a file to download into");
    } else if (m_connectionTypeIndex == kProxyServerConnection && m_proxyServerText.IsEmpty()) {
        FailAt(dx, app::IDC_PROXY_SERVER, "Please enter a non-empty Proxy Server");
    }
}

BOOL CTolvarnDlg2::OnInitDialog() {
    // Comes first because the base class adds the list items and loads the members into the
    // controls.
    CDialog::OnInitDialog();
    // TRUE sets the large icon, FALSE the small one.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    // The button's visible text is just "...", which tells a screen reader nothing.
    if (CWnd* choose = GetDlgItem(app::IDC_CHOOSE_FILE))
        platform::SetAccessibleName(*choose, "Choose the file to download into");
    return TRUE;
}

void CTolvarnDlg2::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    // Constructing the paint context also validates the window; without it WM_PAINT would keep
    // coming.
    CPaintDC dc(this);
    // Clears the background before the icon is drawn over it.
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    CRect client;
    GetClientRect(&client);
    dc.DrawIcon(app::IconOrigin(client.Width(), GetSystemMetrics(SM_CXICON)),
        app::IconOrigin(client.Height(), GetSystemMetrics(SM_CYICON)), m_hIcon);
}

HCURSOR CTolvarnDlg2::OnQueryDragIcon() { return m_hIcon; }

void CTolvarnDlg2::OnDownload() {
    // On failure the exchange has already told the user why, and the settings stay open for
    // correction.
    if (!UpdateData(TRUE)) return;
    // A new object for each download, so no progress or abort state carries over from the last
    // one.
    CTolvarnProgressDlg dialog(nullptr);
    CopySettingsTo(dialog);
    // The chooser has asked about replacing this very file already; one answer is enough.
    if (!m_replaceConfirmedFor.IsEmpty() && m_fileText == m_replaceConfirmedFor) dialog.m_promptOverwrite = false;
    // Cleared before the download runs, whatever its outcome: the answer covers one download, and
    // a second one to the same path follows the overwrite checkbox again.
    m_replaceConfirmedFor.Empty();
    // Other results get no message from this dialog.
    if (RunProgressDialog(dialog) == IDOK) AfxMessageBox("File has been downloaded", MB_OK);
}

// Virtual, so a derived class can supply a result without a modal loop.
INT_PTR CTolvarnDlg2::RunProgressDialog(CCorvanDlg2& dialog) { return dialog.DoModal(); }

void CTolvarnDlg2::OnChooseFile() {
    CWnd* fileField = GetDlgItem(app::IDC_FILE);
    CWnd* urlField = GetDlgItem(app::IDC_URL);
    if (fileField == nullptr || urlField == nullptr) return;
    CString file;
    CString url;
    // Reads the controls rather than calling UpdateData, which would complain about fields not
    // filled in yet.
    fileField->GetWindowText(file);
    urlField->GetWindowText(url);
    const std::filesystem::path typed(file.str());
    CString folder(typed.parent_path().c_str());
    // A bare name such as "a.iso" has no parent folder and falls back to Downloads, while
    // "/data/a.iso" opens in "/data".
    if (file.IsEmpty() || folder.IsEmpty()) folder = platform::GetDownloadsFolder();
    // The name from the URL wins over the one already typed, which serves only when the URL yields
    // none.
    CString proposed = app::FileNameOfUrl(url);
    if (proposed.IsEmpty()) proposed = typed.filename().c_str();

    CFileDialog dialog(FALSE, nullptr, proposed, OFN_OVERWRITEPROMPT, this);
    // Holds a pointer into folder's text, so folder must stay alive and unchanged until the dialog
    // has run.
    dialog.m_ofn.lpstrInitialDir = folder;
    // Cancelling keeps both the field and an earlier confirmation as they were.
    if (RunFileDialog(dialog) != IDOK) return;
    fileField->SetWindowText(dialog.GetPathName());
    // Choosing a file that is there means the chooser asked whether to replace it.
    CFileStatus status;
    // A file that does not exist yet clears the earlier confirmation. OnDownload compares the text
    // exactly, so editing the field afterwards voids it as well.
    m_replaceConfirmedFor = CFile::GetStatus(dialog.GetPathName(), status) ? dialog.GetPathName() : CString();
}

INT_PTR CTolvarnDlg2::RunFileDialog(CFileDialog& dialog) { return dialog.DoModal(); }

void CTolvarnDlg2::OnUrlKillFocus() {
    CWnd* fileField = GetDlgItem(app::IDC_FILE);
    CWnd* urlField = GetDlgItem(app::IDC_URL);
    // Fills only an empty field, so a path the user typed or chose is never replaced when the
    // focus leaves the URL.
    if (fileField == nullptr || urlField == nullptr || fileField->GetWindowTextLength() != 0) return;
    CString url;
    urlField->GetWindowText(url);
    const CString name = app::FileNameOfUrl(url);
    if (name.IsEmpty()) return;
    // The path operator adds the separator: "/data/Downloads" and "a.iso" give
    // "/data/Downloads/a.iso".
    const std::filesystem::path target = std::filesystem::path(platform::GetDownloadsFolder().str()) / name.str();
    fileField->SetWindowText(target.c_str());
}

// Expects members that have passed UpdateData(TRUE); it checks nothing itself. A new option needs
// a line here as well as in DoDataExchange.
void CTolvarnDlg2::CopySettingsTo(CCorvaner2& engine) const {
    engine.m_url = m_urlText;
    engine.m_targetPath = m_fileText;
    engine.m_resumeOffset = m_resumeOffsetValue;
    engine.m_serverUserName = m_serverUserText;
    engine.m_serverPassword = m_serverPasswordText;
    engine.m_proxyUserName = m_proxyUserText;
    engine.m_proxyPassword = m_proxyPasswordText;
    engine.m_promptOverwrite = m_promptOverwriteCheck != 0;
    // The list position is cast unchanged, so kConnectionChoices must keep the order of the
    // ConnectionType values.
    engine.m_connectionType = static_cast<ConnectionType>(m_connectionTypeIndex);
    engine.m_promptProxyDetails = m_promptProxyCheck != 0;
    engine.m_promptServerDetails = m_promptServerCheck != 0;
    engine.m_proxyServer = m_proxyServerText;
    // Kilobytes per second as entered are bytes per millisecond to the engine.
    engine.m_speedLimit = m_speedLimitValue;
    engine.m_noRedirect = m_noRedirectCheck != 0;
    engine.m_referrer = m_referrerText;
    engine.m_useServerPreauth = m_serverPreauthCheck != 0;
    engine.m_useProxyPreauth = m_proxyPreauthCheck != 0;
    engine.m_acceptTypes = m_acceptTypesText;
    // Schemes are flags, not positions: index 3, Digest, becomes 8.
    engine.m_serverPreauthScheme = app::SchemeForIndex(m_serverSchemeIndex);
    engine.m_proxyPreauthScheme = app::SchemeForIndex(m_proxySchemeIndex);
    engine.m_ignoreUnknownCA = m_ignoreUnknownCACheck != 0;
    engine.m_ignoreWrongUsage = m_ignoreWrongUsageCheck != 0;
    engine.m_ignoreCertCNInvalid = m_ignoreCertCNInvalidCheck != 0;
    engine.m_ignoreCertDateInvalid = m_ignoreCertDateInvalidCheck != 0;
}
