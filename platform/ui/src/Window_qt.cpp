// Window handles, their registry, and the routing of messages between threads.
#include "Window_qt.h"

#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/CWnd.h"

namespace tolvarn2 {

namespace platform::ui {

namespace {

// Handles are serial numbers, never reused, so a stale handle finds no window.
struct Registry {
    std::mutex mutex;
    std::uintptr_t lastSerial = 0;
    std::map<std::uintptr_t, NativeWindow*> windows;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

HWND Register(NativeWindow* window) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const std::uintptr_t serial = ++registry.lastSerial;
    registry.windows[serial] = window;
    return reinterpret_cast<HWND>(serial);
}

void Unregister(HWND handle) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.windows.erase(reinterpret_cast<std::uintptr_t>(handle));
}

constexpr const char* kHandleProperty = "tolvarn.hwnd";

// Shortens a UTF-8 text to at most size bytes without splitting a character.
std::size_t Utf8Prefix(const std::string& text, std::size_t size) {
    if (text.size() <= size) return text.size();
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return size;
}

}  // namespace

QString ToQString(LPCSTR text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

CString FromQString(const QString& text) { return CString(text.toUtf8().toStdString()); }

bool OnUiThreadNow() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool WindowExists(HWND handle) { return NativeWindow::FromHandle(handle) != nullptr; }

NativeWindow::NativeWindow(QWidget* widget, int id, DWORD style)
    : m_handle(Register(this)), m_widget(widget), m_id(id), m_style(style) {
    widget->setProperty(kHandleProperty, QVariant::fromValue(reinterpret_cast<quintptr>(m_handle)));
    EnsureCallQueue();
}

NativeWindow::~NativeWindow() {
    Unregister(m_handle);
    if (m_forwarder) m_forwarder->m_hWnd = nullptr;
}

NativeWindow* NativeWindow::FromHandle(HWND handle) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.windows.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != registry.windows.end() ? found->second : nullptr;
}

NativeWindow* NativeWindow::FromWidget(QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        const QVariant handle = widget->property(kHandleProperty);
        if (handle.isValid()) return FromHandle(reinterpret_cast<HWND>(handle.value<quintptr>()));
    }
    return nullptr;
}

CWnd* NativeWindow::Forwarder() {
    if (!m_forwarder) {
        m_forwarder = std::make_unique<CWnd>();
        m_forwarder->m_hWnd = m_handle;
    }
    return m_forwarder.get();
}

void NativeWindow::SetText(const QString& text) {
    if (m_widget) m_widget->setWindowTitle(text);
}

QString NativeWindow::Text() const { return m_widget ? m_widget->windowTitle() : QString(); }

LRESULT NativeWindow::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            SetText(ToQString(reinterpret_cast<LPCSTR>(lParam)));
            return TRUE;
        case WM_GETTEXT: {
            char* buffer = reinterpret_cast<char*>(lParam);
            if (buffer == nullptr || wParam == 0) return 0;
            const std::string text = Text().toUtf8().toStdString();
            const std::size_t count = Utf8Prefix(text, static_cast<std::size_t>(wParam) - 1);
            std::memcpy(buffer, text.data(), count);
            buffer[count] = '\0';
            return static_cast<LRESULT>(count);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(Text().toUtf8().size());
        default:
            return 0;
    }
}

LRESULT WindowRouter::Dispatch(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    NativeWindow* native = NativeWindow::FromHandle(handle);
    if (native == nullptr) return 0;
    if (CWnd* attached = native->Attached()) return Route(*attached, message, wParam, lParam);
    return native->DefaultProc(message, wParam, lParam);
}

LRESULT WindowRouter::Route(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Handlers may send further messages to the same window; each restores the one before.
    const CWnd::Message outer = window.m_currentMessage;
    window.m_currentMessage = {message, wParam, lParam};
    const LRESULT result = window.WindowProc(message, wParam, lParam);
    window.m_currentMessage = outer;
    return result;
}

void WindowRouter::Attach(CWnd& window, NativeWindow& native) {
    native.Attach(&window);
    window.m_hWnd = native.Handle();
}

void WindowRouter::Detach(NativeWindow& native) {
    CWnd* window = native.Attached();
    if (window == nullptr) return;
    native.Attach(nullptr);
    window->m_hWnd = nullptr;
    window->PostNcDestroy();
}

void NotifyParent(NativeWindow& control, UINT notifyCode) {
    if (NativeWindow* parent = control.Parent()) {
        WindowRouter::Dispatch(parent->Handle(), WM_COMMAND, MAKEWPARAM(control.Id(), static_cast<int>(notifyCode)),
            reinterpret_cast<LPARAM>(control.Handle()));
    }
}

namespace {

// Calls for the user-interface thread, taken in the order they were queued. What crosses
// Qt's event queue is only a plain wake-up event that Qt allocates and frees inside its
// own code: the calls and their results pass through standard locks, which a
// ThreadSanitizer build sees (Qt's own it cannot, Qt not being built with it).
struct CallQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
};

CallQueue& Calls() {
    static CallQueue queue;
    return queue;
}

const QEvent::Type kRunCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the user-interface thread from the start of the application to its end.
class CallRunner : public QObject {
public:
    explicit CallRunner(QObject* application) : QObject(application) {}
    // Calls queued before the end still run, here on the user-interface thread, so that no
    // caller waits for them forever; later ones are refused.
    ~CallRunner() override {
        std::deque<std::function<void()>> left;
        {
            CallQueue& queue = Calls();
            const std::lock_guard lock(queue.mutex);
            runner = nullptr;
            left.swap(queue.calls);
        }
        for (const std::function<void()>& call : left) call();
    }

    static std::atomic<CallRunner*> runner;

protected:
    // Qt hands only the wake-up events here (the one user type it is sent); the event is
    // not read, so nothing of it passes between the threads outside Qt.
    void customEvent(QEvent*) override { RunNextCall(); }

private:
    static void RunNextCall() {
        std::function<void()> call;
        {
            CallQueue& queue = Calls();
            const std::lock_guard lock(queue.mutex);
            if (queue.calls.empty()) return;
            call = std::move(queue.calls.front());
            queue.calls.pop_front();
        }
        call();
    }
};

std::atomic<CallRunner*> CallRunner::runner{nullptr};

}  // namespace

QWidget* OwnerWidget(const CWnd* self, const CWnd* parent) {
    const CWnd* owner = parent != nullptr ? parent : AfxGetMainWnd();
    if (owner == nullptr || owner == self) return nullptr;
    const NativeWindow* native = NativeWindow::FromHandle(owner->m_hWnd);
    QWidget* widget = native != nullptr ? native->Widget() : nullptr;
    return widget != nullptr ? widget->window() : nullptr;
}

void StartCallQueue(QObject* application) {
    if (CallRunner::runner.load() == nullptr) CallRunner::runner = new CallRunner(application);
}

void EnsureCallQueue() {
    // A host that made its own QApplication never went through the program's start.
    if (QCoreApplication* application = QCoreApplication::instance(); application != nullptr && OnUiThreadNow()) {
        StartCallQueue(application);
    }
}

bool QueueCallOnUiThread(std::function<void()> call) {
    // Under the queue's lock the runner cannot end between being found and being woken.
    CallQueue& queue = Calls();
    const std::lock_guard lock(queue.mutex);
    CallRunner* runner = CallRunner::runner.load();
    if (runner == nullptr) return false;
    queue.calls.push_back(std::move(call));
    QCoreApplication::postEvent(runner, new QEvent(kRunCallEvent));
    return true;
}

void RunOnUiThreadAndWait(const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    const bool queued = QueueCallOnUiThread([&] {
        work();
        const std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    });
    if (!queued) return;
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}

}  // namespace platform::ui

using platform::ui::WindowRouter;

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return platform::ui::OnWindowThread(
        window, [=] { return WindowRouter::Dispatch(window, message, wParam, lParam); });
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(window)) return FALSE;
    const bool queued =
        platform::ui::QueueCallOnUiThread([=] { WindowRouter::Dispatch(window, message, wParam, lParam); });
    return queued ? TRUE : FALSE;
}

BOOL IsWindow(HWND window) { return platform::ui::NativeWindow::FromHandle(window) != nullptr ? TRUE : FALSE; }

}  // namespace tolvarn2
