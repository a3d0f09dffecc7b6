// The window side of a handle: one NativeWindow per HWND, living on the user-interface
// thread, holding its Qt widget and the window class's default behaviour.
#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::ui {

QString ToQString(LPCSTR text);
CString FromQString(const QString& text);

bool OnUiThreadNow();

// Starts taking calls for the user-interface thread, once; the start of the program does it
// once the application object exists, on that thread.
void StartCallQueue(QObject* application);
// The same from the first window made on the user-interface thread, for hosts that made
// their own application object.
void EnsureCallQueue();
// Queues the call for the user-interface thread; calls queued by one thread run in order.
// False, and the call dropped, before the start or after the application's end.
bool QueueCallOnUiThread(std::function<void()> call);
// Runs work on the user-interface thread from another thread and waits until it has run;
// returns at once when it cannot be queued.
void RunOnUiThreadAndWait(const std::function<void()>& work);

// Runs fn on the user-interface thread and gives its result: at once when called there
// (or when there is no application object), else waiting for that thread to run it.
template <class Fn>
auto OnUiThread(Fn&& fn) -> std::invoke_result_t<Fn&> {
    using Result = std::invoke_result_t<Fn&>;
    if (OnUiThreadNow()) return fn();
    if constexpr (std::is_void_v<Result>) {
        RunOnUiThreadAndWait([&] { fn(); });
    } else {
        Result result{};
        RunOnUiThreadAndWait([&] { result = fn(); });
        return result;
    }
}

bool WindowExists(HWND handle);

// OnUiThread for a call on one window. From another thread, a window that is already gone
// gives the empty result at once: the user-interface thread may no longer be serving
// messages (it may be waiting for the caller), and nothing there would act on it anyway.
template <class Fn>
auto OnWindowThread(HWND handle, Fn&& fn) -> std::invoke_result_t<Fn&> {
    using Result = std::invoke_result_t<Fn&>;
    if (!OnUiThreadNow() && !WindowExists(handle)) {
        if constexpr (std::is_void_v<Result>)
            return;
        else
            return Result{};
    }
    return OnUiThread(std::forward<Fn>(fn));
}

class NativeWindow {
public:
    NativeWindow(QWidget* widget, int id, DWORD style);
    virtual ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    HWND Handle() const { return m_handle; }
    QWidget* Widget() const { return m_widget; }
    bool Enabled() const {
        const QWidget* widget = m_widget;
        return widget != nullptr && widget->isEnabled();
    }
    bool Hidden() const {
        const QWidget* widget = m_widget;
        return widget == nullptr || widget->isHidden();
    }
    int Id() const { return m_id; }
    DWORD Style() const { return m_style; }
    NativeWindow* Parent() const { return m_parent; }
    void SetParent(NativeWindow* parent) { m_parent = parent; }

    CWnd* Attached() const { return m_attached; }
    void Attach(CWnd* window) { m_attached = window; }
    // The object FromHandle gives when none is attached; lives as long as this window.
    CWnd* Forwarder();

    // The window class's own handling of a message.
    virtual LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Children in creation order; empty for controls.
    virtual const std::vector<std::unique_ptr<NativeWindow>>* Children() const { return nullptr; }

    static NativeWindow* FromHandle(HWND handle);  // null for a handle of no window
    // The window of the widget, or of the nearest widget above it that has one.
    static NativeWindow* FromWidget(QWidget* widget);

protected:
    virtual void SetText(const QString& text);
    virtual QString Text() const;

private:
    HWND m_handle;
    QPointer<QWidget> m_widget;
    int m_id;
    DWORD m_style;
    NativeWindow* m_parent = nullptr;
    CWnd* m_attached = nullptr;
    std::unique_ptr<CWnd> m_forwarder;
};

// What the framework does with CWnd's private side.
struct WindowRouter {
    // Runs the message through the window's attached object, or its default behaviour.
    static LRESULT Dispatch(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT Route(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam);
    static void Attach(CWnd& window, NativeWindow& native);
    // Detaches the object (if any) and tells it the window is gone.
    static void Detach(NativeWindow& native);
};

// Sends a control's notification to its parent as WM_COMMAND.
void NotifyParent(NativeWindow& control, UINT notifyCode);

// The top-level widget a window opened by self belongs to: parent's, else the main
// window's; none when that is self or has no widget.
QWidget* OwnerWidget(const CWnd* self, const CWnd* parent);

}  // namespace platform::ui

}  // namespace tolvarn2
