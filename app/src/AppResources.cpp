/*
 * Builds the settings dialog and the credentials question in memory and registers them, together
 * with the application title and icon, under the ids they are later looked up by. The style
 * constants and the two item helpers feed the template builders, and the choice tables supply the
 * list contents. Registration runs once per process and has to come before a dialog is created or
 * the icon is loaded. The item ids are shared with the dialogs' data exchange, so an item dropped
 * here leaves an exchange without its control.
 */
#include <array>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppResources.h"
#include "app/SettingsChoices.h"
#include "embedded/app_icon.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/WindowStyles.h"

using namespace tolvarn2;

namespace app {
namespace {

// Part of every style below; a child without WS_VISIBLE would be created hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// WS_GROUP on a label closes the group of controls before it, so the arrow keys do not run on from
// one row into the next.
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
// Without ES_AUTOHSCROLL an edit field takes no more text than fits its width, too little for long
// URLs and paths.
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kPassword = kEdit | ES_PASSWORD;
// The user can pick an entry but not type one. Without CBS_SORT the entries keep the order they
// are added in, so a selection index is a position in the choice table.
constexpr DWORD kDropDownList = kChild | CBS_DROPDOWNLIST | WS_TABSTOP;
// The box toggles itself when clicked, so the dialog needs no click handler and reads the state in
// its data exchange.
constexpr DWORD kCheckBox = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kPushButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefaultButton = kChild | BS_DEFPUSHBUTTON | WS_TABSTOP;

// Labels share the id -1, since no code has to find them again.
platform::DialogItemTemplate Label(const char* text, short x, short y, short cx, short cy) {
    return {WC_STATIC, -1, text, kLabel, 0, x, y, cx, cy};
}

// Fields and lists leave the text empty: data exchange fills the fields, the init records fill the
// lists.
platform::DialogItemTemplate Item(
    const char* windowClass, int id, DWORD style, short x, short y, short cx, short cy, const char* text = "") {
    return {windowClass, id, text, style, 0, x, y, cx, cy};
}

platform::DialogTemplate SettingsDialogTemplate() {
    platform::DialogTemplate dialog;
    dialog.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    // The application runs this dialog without a parent; the style gives it a taskbar button.
    dialog.exStyle = WS_EX_APPWINDOW;
    dialog.caption = "Demo app for CCorvanDlg2 / CCorvaner2";
    // Sizes are in dialog units, which scale with this font: at an average character width of 6
    // pixels, 342 units across are 342 * 6 / 4 = 513 pixels.
    dialog.font = {"MS Sans Serif", 8, 0, false, 1};
    dialog.x = 0;
    dialog.y = 0;
    dialog.cx = 342;
    dialog.cy = 342;
    // Item order is also the tab order, so a new control belongs beside its label, not at the end.
    // The file field is narrower to make room for its button: it ends at 84 + 233 = 317, the
    // button runs from 319 to 335, and the full-width fields end at 84 + 251 = 335 too. A
    // combobox's height includes its opened list, hence 45 to 69 units against 12 or 14 for an
    // edit field.
    dialog.items = {
        Label("URL to Download:", 8, 8, 60, 8),
        Item(WC_EDIT, IDC_URL, kEdit, 84, 7, 251, 14),
        Label("File to download into:", 8, 24, 68, 8),
        Item(WC_EDIT, IDC_FILE, kEdit, 84, 23, 233, 14),
        Item(WC_BUTTON, IDC_CHOOSE_FILE, kPushButton, 319, 23, 16, 14, "..."),
        Label("HTTP Username:", 8, 40, 56, 8),
        Item(WC_EDIT, IDC_SERVER_USER, kEdit, 84, 38, 251, 14),
        Label("HTTP Password:", 8, 56, 55, 8),
        Item(WC_EDIT, IDC_SERVER_PASSWORD, kPassword, 84, 54, 251, 14),
        Label("Proxy Server:", 7, 74, 43, 8),
        Item(WC_EDIT, IDC_PROXY_SERVER, kEdit, 84, 70, 251, 14),
        Label("Proxy Username:", 7, 88, 54, 8),
        Item(WC_EDIT, IDC_PROXY_USER, kEdit, 84, 86, 251, 14),
        Label("Proxy Password:", 7, 104, 53, 8),
        Item(WC_EDIT, IDC_PROXY_PASSWORD, kPassword, 84, 102, 251, 14),
        Label("Resume Download at file offset:", 8, 118, 66, 19),
        Item(WC_EDIT, IDC_RESUME_OFFSET, kEdit, 84, 118, 251, 14),
        Label("Connection Type:", 7, 137, 57, 8),
        Item(WC_COMBOBOX, IDC_CONNECTION_TYPE, kDropDownList, 84, 134, 251, 45),
        Label("Limit Speed (KB/S) 0 to Disable", 8, 150, 60, 17),
        Item(WC_EDIT, IDC_SPEED_LIMIT, kEdit, 84, 151, 251, 12),
        Label("Referrer Header:", 7, 167, 54, 8),
        Item(WC_EDIT, IDC_REFERRER, kEdit, 84, 165, 251, 12),
        Label("Accept Types Header:", 7, 181, 72, 8),
        Item(WC_EDIT, IDC_ACCEPT_TYPES, kEdit, 84, 179, 251, 12),
        Label("Proxy Preauth Scheme", 7, 195, 73, 8),
        Item(WC_COMBOBOX, IDC_PROXY_SCHEME, kDropDownList, 84, 194, 251, 69),
        Label("HTTP Preauth Scheme", 7, 212, 75, 8),
        Item(WC_COMBOBOX, IDC_SERVER_SCHEME, kDropDownList, 84, 209, 251, 60),
        Item(WC_BUTTON, IDC_PROMPT_OVERWRITE, kCheckBox, 7, 234, 98, 10, "Prompt For File Overwrites"),
        Item(WC_BUTTON, IDC_SERVER_PREAUTH, kCheckBox, 121, 234, 107, 10, "Use HTTP Preauthentication"),
        Item(WC_BUTTON, IDC_PROMPT_PROXY, kCheckBox, 7, 246, 93, 10, "Prompt For Proxy Details"),
        Item(WC_BUTTON, IDC_PROXY_PREAUTH, kCheckBox, 121, 245, 105, 10, "Use Proxy Preauthentication"),
        Item(WC_BUTTON, IDC_PROMPT_SERVER, kCheckBox, 7, 258, 95, 10, "Prompt For HTTP Details"),
        Item(WC_BUTTON, IDC_IGNORE_UNKNOWN_CA, kCheckBox, 121, 257, 159, 10,
            "Ignore unknown certificate authority problems"),
        Item(WC_BUTTON, IDC_NO_REDIRECT, kCheckBox, 7, 270, 71, 10, "No URL Redirect"),
        Item(WC_BUTTON, IDC_IGNORE_WRONG_USAGE, kCheckBox, 121, 270, 117, 10, "Ignore incorrect usage problems"),
        Item(WC_BUTTON, IDC_IGNORE_CERT_CN_INVALID, kCheckBox, 121, 283, 147, 10,
            "Ignore certificate common name problems"),
        Item(WC_BUTTON, IDC_IGNORE_CERT_DATE_INVALID, kCheckBox, 121, 296, 137, 10,
            "Ignore certificate invalid date problems"),
        Item(WC_BUTTON, IDC_DOWNLOAD, kPushButton, 69, 321, 75, 14, "Download"),
        Item(WC_BUTTON, IDOK, kDefaultButton, 159, 321, 50, 14, "OK"),
        Item(WC_BUTTON, IDCANCEL, kPushButton, 226, 321, 50, 14, "Cancel"),
    };
    return dialog;
}

// A user name and a password for the server or the proxy; the caption names which.
platform::DialogTemplate CredentialsDialogTemplate() {
    platform::DialogTemplate dialog;
    dialog.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    // Stands only until CCredentialsDlg::OnInitDialog puts its own caption in place.
    dialog.caption = "Log in";
    dialog.font = {"MS Sans Serif", 8, 0, false, 1};
    dialog.cx = 186;
    dialog.cy = 70;
    dialog.items = {
        Label("User name:", 7, 9, 48, 8),
        Item(WC_EDIT, IDC_CREDENTIALS_USER, kEdit, 60, 7, 119, 14),
        Label("Password:", 7, 27, 48, 8),
        Item(WC_EDIT, IDC_CREDENTIALS_PASSWORD, kPassword, 60, 25, 119, 14),
        Item(WC_BUTTON, IDOK, kDefaultButton, 72, 49, 50, 14, "OK"),
        Item(WC_BUTTON, IDCANCEL, kPushButton, 129, 49, 50, 14, "Cancel"),
    };
    return dialog;
}

// The list items, as the framework adds them when the dialog is created: the connection
// types, then the proxy's schemes, then the server's.
std::vector<BYTE> SettingsDialogInit() {
    // Yields 3 + 5 + 5 = 13 records. Those of one list must stay in table order, because the
    // dialog exchanges the selected position, not the text.
    std::vector<platform::DialogInitRecord> records;
    for (const Choice& choice : kConnectionChoices)
        records.push_back({IDC_CONNECTION_TYPE, platform::DLGINIT_CB_ADDSTRING, choice.text});
    // Both lists come from one table, so a position means the same scheme for the proxy and the
    // server.
    for (const int list : {IDC_PROXY_SCHEME, IDC_SERVER_SCHEME}) {
        for (const Choice& choice : kSchemeChoices)
            records.push_back({static_cast<WORD>(list), platform::DLGINIT_CB_ADDSTRING, choice.text});
    }
    return platform::BuildDialogInit(records);
}

}  // namespace

// Also called by the constructors of both dialogs, so they find their templates however they are
// created. Later calls do nothing, and a concurrent first call waits until registration is
// finished.
void RegisterAppResources() {
    static std::once_flag once;
    // If an exception leaves the lambda, the flag stays unset and the next call starts again from
    // the first registration.
    std::call_once(once, [] {
        platform::RegisterStrings({{IDS_APP_TITLE, "Demo app for CCorvanDlg2 / CCorvaner2"}});
        platform::RegisterDialogTemplate(IDD_SETTINGS, SettingsDialogTemplate());
        platform::RegisterDialogTemplate(IDD_CREDENTIALS, CredentialsDialogTemplate());
        const std::vector<BYTE> init = SettingsDialogInit();
        // Uses the template's own id with a different resource type; the shared id ties the list
        // items to their dialog.
        platform::RegisterResource(platform::kDialogInitResourceType, IDD_SETTINGS, init);
        platform::RegisterResource(kIconResourceType, IDR_MAINFRAME, {app_icon, app_icon_size});
    });
}

}  // namespace app
