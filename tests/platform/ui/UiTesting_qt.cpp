/*
 * Lets a test drive a real modal dialog by plugging functions into it. ScriptedDialog routes
 * startup, data exchange and messages to its std::function members; an empty one leaves the
 * default or does nothing. DoModal starts timers that fire from the event loop, one to run the
 * test's steps and one to end a dialog left open. AnsweredBoxes replaces the message box answerer
 * for its own lifetime, and the free functions build and number templates.
 */
#include "UiTesting.h"

#include <QTimer>
#include <atomic>

#include "Window_qt.h"
#include "tolvarn2/platform/WindowStyles.h"

using namespace tolvarn2;

namespace uitest {

QWidget* WidgetOf(const CWnd* window) {
    const auto* native = window != nullptr ? platform::ui::NativeWindow::FromHandle(window->m_hWnd) : nullptr;
    return native != nullptr ? native->Widget() : nullptr;
}

QWidget* ControlWidget(const CWnd& dialog, int id) { return WidgetOf(dialog.GetDlgItem(id)); }

UINT RegisterTemplate(platform::DialogTemplate dialogTemplate) {
    // Numbers count up from 30000, and the atomic counter keeps two threads from drawing the same
    // one.
    static std::atomic<UINT> next{30000};
    const UINT id = next++;
    platform::RegisterDialogTemplate(id, std::move(dialogTemplate));
    return id;
}

INT_PTR ScriptedDialog::DoModal() {
    // Being local, the timer dies when DoModal returns and cannot end the dialog later.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] { EndDialog(-2); });
    watchdog.start(10000);
    // A zero timeout waits for the event loop to run. Whether there are steps is checked here, so
    // whileOpen must be set before DoModal.
    if (whileOpen) QTimer::singleShot(0, [this] { whileOpen(); });
    return CDialog::DoModal();
}

const platform::MessageMap& ScriptedDialog::GetMessageMap() const {
    // One map serves all instances, because the handlers look up the std::function members only
    // when a message arrives.
    static const platform::MessageMap map(
        CDialog::GetMessageMap(), {
                                      platform::MessageEntry(WM_USER + 1, &ScriptedDialog::OnUser),
                                      platform::CommandEntry(BN_CLICKED, 1005, &ScriptedDialog::OnButton),
                                      platform::MessageEntry(WM_CLOSE, &ScriptedDialog::OnCloseMessage),
                                      platform::MessageEntry(WM_DESTROY, &ScriptedDialog::OnDestroyMessage),
                                  });
    return map;
}

void ScriptedDialog::DoDataExchange(CDataExchange* dx) {
    if (exchange) exchange(dx);
}

BOOL ScriptedDialog::OnInitDialog() {
    const BOOL base = CDialog::OnInitDialog();
    // The base has already run; its result counts only when onInit is empty.
    return onInit ? onInit() : base;
}

LRESULT ScriptedDialog::OnUser(WPARAM wParam, LPARAM lParam) { return onUser ? onUser(wParam, lParam) : 0; }

void ScriptedDialog::OnButton() {
    if (onButton) onButton();
}

void ScriptedDialog::OnCloseMessage() {
    if (onClose)
        onClose();
    else
        CWnd::OnClose();
}

void ScriptedDialog::OnDestroyMessage() {
    if (onDestroy) onDestroy();
    CWnd::OnDestroy();
}

AnsweredBoxes::AnsweredBoxes(int answer) {
    // The lambda holds this, so the object must stay in place while installed.
    m_previous = platform::SetMessageBoxAnswerer([this, answer](const platform::MessageBoxRequest& request) {
        shown.push_back(request);
        return answer;
    });
}

// Nested instances must end in reverse order, or an outer one's answerer would be put back after
// its object is gone.
AnsweredBoxes::~AnsweredBoxes() { platform::SetMessageBoxAnswerer(std::move(m_previous)); }

platform::DialogItemTemplate Static(int id, const char* text, short x, short y, short cx, short cy) {
    return {WC_STATIC, id, text, WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP, 0, x, y, cx, cy};
}

platform::DialogItemTemplate Edit(int id, short x, short y, short cx, short cy, DWORD extraStyle) {
    return {
        WC_EDIT, id, "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | extraStyle, 0, x, y, cx, cy};
}

platform::DialogItemTemplate Button(int id, const char* text, short x, short y, short cx, short cy, DWORD type) {
    return {WC_BUTTON, id, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | type, 0, x, y, cx, cy};
}

platform::DialogItemTemplate ComboList(int id, short x, short y, short cx, short cy) {
    return {WC_COMBOBOX, id, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0, x, y, cx, cy};
}

platform::DialogTemplate BasicTemplate(std::vector<platform::DialogItemTemplate> items) {
    platform::DialogTemplate dialogTemplate;
    dialogTemplate.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    dialogTemplate.caption = "Test Dialog";
    dialogTemplate.font = {"MS Sans Serif", 8};
    dialogTemplate.cx = 200;
    dialogTemplate.cy = 120;
    dialogTemplate.items = std::move(items);
    return dialogTemplate;
}

}  // namespace uitest
