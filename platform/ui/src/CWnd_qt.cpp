// CWnd: the calls on a window object, carried out on the user-interface thread.
#include <QApplication>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Window_qt.h"
#include "tolvarn2/platform/CRect.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/DataExchange.h"
#include "tolvarn2/platform/MessageMap.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

using platform::ui::NativeWindow;
using platform::ui::OnUiThread;
using platform::ui::OnWindowThread;
using platform::ui::WindowRouter;

namespace {

NativeWindow* Native(HWND handle) { return NativeWindow::FromHandle(handle); }

QWidget* WidgetOf(HWND handle) {
    NativeWindow* native = Native(handle);
    return native != nullptr ? native->Widget() : nullptr;
}

}  // namespace

// Breaks the link from both sides, so that the native window keeps no pointer to a dead object.
// The Attached() test leaves alone a window that belongs to another object by now.
CWnd::~CWnd() {
    if (m_hWnd == nullptr) return;
    OnWindowThread(m_hWnd, [this] {
        NativeWindow* native = Native(m_hWnd);
        if (native != nullptr && native->Attached() == this) native->Attach(nullptr);
        m_hWnd = nullptr;
    });
}

// A window with no object attached is represented by its forwarder, so null means that the handle
// has no native window.
CWnd* CWnd::FromHandle(HWND window) {
    return OnWindowThread(window, [window]() -> CWnd* {
        NativeWindow* native = Native(window);
        if (native == nullptr) return nullptr;
        return native->Attached() != nullptr ? native->Attached() : native->Forwarder();
    });
}

BOOL CWnd::SubclassWindow(HWND window) {
    return OnWindowThread(window, [this, window]() -> BOOL {
        NativeWindow* native = Native(window);
        // Keeps the pairing one to one: this object must have no window yet, and the window no
        // object.
        if (native == nullptr || m_hWnd != nullptr || native->Attached() != nullptr) return FALSE;
        WindowRouter::Attach(*this, *native);
        return TRUE;
    });
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    CWnd* item = parent != nullptr ? parent->GetDlgItem(static_cast<int>(id)) : nullptr;
    return item != nullptr ? SubclassWindow(item->m_hWnd) : FALSE;
}

// Gives up the window without destroying it and returns its handle. If this object is not the one
// attached, it returns null and m_hWnd stays as it was.
HWND CWnd::UnsubclassWindow() {
    return OnWindowThread(m_hWnd, [this]() -> HWND {
        NativeWindow* native = Native(m_hWnd);
        if (native == nullptr || native->Attached() != this) return nullptr;
        native->Attach(nullptr);
        // Saved first, because the member is cleared before the return.
        const HWND handle = m_hWnd;
        m_hWnd = nullptr;
        return handle;
    });
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return tolvarn2::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return tolvarn2::PostMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

void CWnd::GetWindowText(CString& text) const {
    const LRESULT length = SendMessage(WM_GETTEXTLENGTH);
    // One more than the length, for the terminator. For "abc" the length is 3, the buffer holds 4,
    // and WM_GETTEXT reports 3 copied, so the resize below drops the terminator. The count copied
    // decides the final size, not the length asked for earlier.
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied = SendMessage(WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<std::size_t>(copied));
    text = CString(buffer);
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(SendMessage(WM_GETTEXTLENGTH)); }

// Looks at direct children only; when several share an id, the first in the list wins. A control
// without its own object still yields a CWnd, through FromHandle.
CWnd* CWnd::GetDlgItem(int id) const {
    return OnWindowThread(m_hWnd, [this, id]() -> CWnd* {
        NativeWindow* native = Native(m_hWnd);
        const auto* children = native != nullptr ? native->Children() : nullptr;
        if (children == nullptr) return nullptr;
        for (const auto& child : *children) {
            if (child->Id() == id) return FromHandle(child->Handle());
        }
        return nullptr;
    });
}

int CWnd::GetDlgCtrlID() const {
    return OnWindowThread(m_hWnd, [this] {
        NativeWindow* native = Native(m_hWnd);
        // Zero also stands for a missing window.
        return native != nullptr ? native->Id() : 0;
    });
}

// The result tells whether the window was disabled before the call, not whether the call worked;
// FALSE can also mean that there is no widget.
BOOL CWnd::EnableWindow(BOOL enable) {
    return OnWindowThread(m_hWnd, [this, enable]() -> BOOL {
        QWidget* widget = WidgetOf(m_hWnd);
        if (widget == nullptr) return FALSE;
        const bool wasDisabled = !widget->isEnabled();
        widget->setEnabled(enable != FALSE);
        return wasDisabled ? TRUE : FALSE;
    });
}

BOOL CWnd::IsWindowEnabled() const {
    return OnWindowThread(m_hWnd, [this]() -> BOOL {
        const QWidget* widget = WidgetOf(m_hWnd);
        // Qt counts a widget as disabled when its parent is, so this can be FALSE for a control
        // that was never disabled itself.
        return widget != nullptr && widget->isEnabled() ? TRUE : FALSE;
    });
}

BOOL CWnd::IsWindowVisible() const {
    return OnWindowThread(m_hWnd, [this]() -> BOOL {
        const QWidget* widget = WidgetOf(m_hWnd);
        // Qt reports a widget as visible only if its ancestors are shown too; being covered by
        // another window makes no difference.
        return widget != nullptr && widget->isVisible() ? TRUE : FALSE;
    });
}

// Returns whether the window was visible before the call, so hiding a shown window gives TRUE.
BOOL CWnd::ShowWindow(int command) {
    return OnWindowThread(m_hWnd, [this, command]() -> BOOL {
        QWidget* widget = WidgetOf(m_hWnd);
        if (widget == nullptr) return FALSE;
        const bool wasVisible = widget->isVisible();
        switch (command) {
            case SW_HIDE:
                widget->hide();
                break;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
                widget->showMinimized();
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
                widget->showNormal();
                break;
            // Other commands, known or not, simply show the window.
            default:
                widget->show();
                break;
        }
        return wasVisible ? TRUE : FALSE;
    });
}

BOOL CWnd::IsIconic() const {
    return OnWindowThread(m_hWnd, [this]() -> BOOL {
        const QWidget* widget = WidgetOf(m_hWnd);
        return widget != nullptr && widget->isMinimized() ? TRUE : FALSE;
    });
}

CWnd* CWnd::SetFocus() {
    return OnWindowThread(m_hWnd, [this]() -> CWnd* {
        // Must be read before setFocus, which may change the answer.
        CWnd* previous = GetFocus();
        if (QWidget* widget = WidgetOf(m_hWnd)) widget->setFocus(Qt::OtherFocusReason);
        return previous;
    });
}

CWnd* CWnd::GetFocus() {
    return OnUiThread([]() -> CWnd* {
        // A window shown moments ago is active here, as the window system will make it,
        // although its activation arrives later as an event.
        QWidget* focus = QApplication::focusWidget();
        // The fallback applies only while no window of the program is active; otherwise a null
        // focus widget is believed.
        if (focus == nullptr && QApplication::activeWindow() == nullptr) {
            if (QWidget* modal = QApplication::activeModalWidget()) focus = modal->focusWidget();
        }
        NativeWindow* native = NativeWindow::FromWidget(focus);
        return native != nullptr ? FromHandle(native->Handle()) : nullptr;
    });
}

// The rectangle starts at 0,0, so right and bottom are the width and height. Without a widget all
// four values are zero.
void CWnd::GetClientRect(LPRECT rect) const {
    *rect = OnWindowThread(m_hWnd, [this] {
        const QWidget* widget = WidgetOf(m_hWnd);
        return widget != nullptr ? RECT{0, 0, widget->width(), widget->height()} : RECT{0, 0, 0, 0};
    });
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon != FALSE ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

// One DoDataExchange serves both directions: TRUE moves control contents into members, FALSE moves
// members into controls. A failure is recorded in dx and read back afterwards, so an override need
// not return anything.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.HasFailed() ? FALSE : TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

const platform::MessageMap& CWnd::GetMessageMap() const {
    // The root of the chain of maps: it has no base and no entries, so an unmatched message ends
    // up in DefWindowProc.
    static const platform::MessageMap map(nullptr, {});
    return map;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A matching entry replaces the default handling; a handler that wants both must call Default
    // itself.
    if (const auto* entry = GetMessageMap().Find(message, wParam)) return entry->handler(*this, wParam, lParam);
    return DefWindowProc(message, wParam, lParam);
}

// Unlike most calls here, it does not switch to the window's thread, so call it from message
// handling that already runs there. Without a native window the result is 0.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    NativeWindow* native = Native(m_hWnd);
    return native != nullptr ? native->DefaultProc(message, wParam, lParam) : 0;
}

LRESULT CWnd::Default() {
    // Uses the stored message, so changes a handler made to its own parameters do not reach the
    // default handling.
    return DefWindowProc(m_currentMessage.message, m_currentMessage.wParam, m_currentMessage.lParam);
}

}  // namespace tolvarn2
