// A window object: the code's side of a window of the user-interface thread.
//
// A CWnd is attached to a window either because it created it (a dialog) or because it
// subclassed an existing one (a dialog's control, through DDX_Control); messages for an
// attached window go through WindowProc, the class's message map and then the window's
// own default behaviour. Every member may be called from any thread: from a thread other
// than the user-interface thread the call waits until that thread has carried it out.
#pragma once

#include "tolvarn2/platform/CObject.h"
#include "tolvarn2/platform/CRect.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/MessageMap.h"
#include "tolvarn2/platform/Messages.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CDataExchange;

namespace platform::ui {
struct WindowRouter;
}

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

class CWnd : public CObject {
public:
    CWnd() = default;
    // Detaches from its window.
    ~CWnd() override;

    static const CRuntimeClass runtimeClass;
    const CRuntimeClass* GetRuntimeClass() const override { return &runtimeClass; }

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object attached to the window, else one that lives as long as the window and
    // only forwards to it; null for a handle of no window.
    static CWnd* FromHandle(HWND window);

    // Routes the window's messages through this object from now on; FALSE when the
    // window does not exist or this object is already attached.
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;

    CWnd* GetDlgItem(int id) const;  // null when there is no such child
    int GetDlgCtrlID() const;
    // Returns nonzero when the window was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    // SW_HIDE, SW_SHOW, SW_MINIMIZE, ...; returns nonzero when the window was visible.
    BOOL ShowWindow(int command);
    BOOL IsIconic() const;
    // Returns the window that had the focus before, or null.
    CWnd* SetFocus();
    static CWnd* GetFocus();
    void GetClientRect(LPRECT rect) const;
    // Sends WM_SETICON; returns the icon set before in that size. The window system shows
    // one icon per window here, the last one set.
    HICON SetIcon(HICON icon, BOOL bigIcon);

    // Runs DoDataExchange: TRUE reads and validates the controls into the members, FALSE
    // puts the members into the controls. FALSE when the exchange failed; its message has
    // then been shown and the offending control has the focus.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual const platform::MessageMap& GetMessageMap() const;

protected:
    // Finds the handler in the message map, else runs DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The window's own behaviour for the message.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(CDataExchange* dx);
    // Called after the window is gone and this object is detached from it.
    virtual void PostNcDestroy() {}

    // The window's own behaviour for the message being handled.
    LRESULT Default();

    // Handlers a derived class's handler can pass the message on to.
    void OnDestroy() { Default(); }
    void OnClose() { Default(); }
    void OnPaint() { Default(); }

private:
    friend struct platform::ui::WindowRouter;

    struct Message {
        UINT message = WM_NULL;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    };
    Message m_currentMessage;
};

}  // namespace tolvarn2
#pragma GCC visibility pop
