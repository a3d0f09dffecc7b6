/*
 * Implements the dialog test helpers on Qt. Work on widgets has to happen on the user-interface
 * thread, so calls from elsewhere are handed to it and wait for the result. That thread therefore
 * has to keep processing events, which a modal dialog does while it runs and UserThread::Join does
 * after it has closed. Message boxes never reach the screen here: the installed answerer records
 * each request and returns the test's answer.
 */
#include "DialogTesting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <thread>

#include "Window_qt.h"

namespace dialogtest {
namespace {

// Runs the function on the user-interface thread and waits for it.
template <class Function>
auto OnUiThread(Function function) {
    return platform::ui::OnUiThread(function);
}

}  // namespace

void RunOnUiThread(const std::function<void()>& work) { platform::ui::OnUiThread(work); }

MessageBoxes::MessageBoxes(Answer answer) {
    // The previous answerer is kept for the destructor to put back, so nested objects have to end
    // in reverse order of their creation. The callback holds this pointer, which is why the class
    // cannot be copied.
    m_previous =
        platform::SetMessageBoxAnswerer([this, answer = std::move(answer)](const platform::MessageBoxRequest& request) {
            {
                // The lock covers only the recording. The answer runs without it, so it may call
                // Shown, which locks the same non-recursive mutex.
                std::lock_guard lock(m_mutex);
                m_shown.push_back(request);
            }
            return answer(request);
        });
}

MessageBoxes::~MessageBoxes() { platform::SetMessageBoxAnswerer(std::move(m_previous)); }

std::vector<platform::MessageBoxRequest> MessageBoxes::Shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<std::string> MessageBoxes::Texts() const {
    std::vector<std::string> texts;
    for (const auto& request : Shown()) texts.push_back(request.text.str());
    return texts;
}

// The thread starts while the members are being initialized. The flag is declared before the
// thread, so it already exists when the body sets it.
UserThread::UserThread(std::function<void()> body)
    : m_thread([this, body = std::move(body)] {
          body();
          m_done = true;
      }) {}

// A std::thread destroyed while joinable ends the program, so a test that returns early still has
// to join.
UserThread::~UserThread() { Join(); }

void UserThread::Join() {
    if (!m_thread.joinable()) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Processing events is what lets the body's calls into the dialog complete; a plain join would
    // leave each thread waiting for the other.
    while (!m_done && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not fatal, so the thread is still joined after a failure.
    EXPECT_TRUE(m_done) << "the test's user thread did not finish within 20 s";
    m_thread.join();
}

// Defined here so that the header needs no Qt include.
class Watchdog::Timer : public QTimer {};

Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> action) : m_timer(std::make_unique<Timer>()) {
    m_timer->setSingleShot(true);
    // The timer fires only while its thread processes events, as a modal dialog does. Destroying
    // the watchdog earlier destroys the timer and so cancels it.
    QObject::connect(m_timer.get(), &QTimer::timeout, [limit, action = std::move(action)] {
        ADD_FAILURE() << "still running after " << limit.count() << " ms";
        action();
    });
    m_timer->start(limit);
}

// Has to stand here, where Timer is a complete type that unique_ptr can delete.
Watchdog::~Watchdog() = default;

// The condition is tested before the time, so it runs at least once, even with a limit of zero.
// The wait processes no events, so on the user-interface thread it would hold up the very changes
// it waits for.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string WindowText(const CWnd& window) {
    CString text;
    window.GetWindowText(text);
    return text.str();
}

std::string ControlText(const CWnd& dialog, int id) {
    const CWnd* control = dialog.GetDlgItem(id);
    // A missing control reads as empty text, so a test can poll for a control that is not there
    // yet.
    return control != nullptr ? WindowText(*control) : std::string();
}

void SetControlText(const CWnd& dialog, int id, const std::string& text) {
    if (CWnd* control = dialog.GetDlgItem(id)) control->SetWindowText(text.c_str());
}

int FocusedControlId() {
    const CWnd* focus = CWnd::GetFocus();
    return focus != nullptr ? focus->GetDlgCtrlID() : 0;
}

std::string ProposedPathOfFileChooser() {
    // The cast gives null both when no modal window is up and when it is not a file chooser.
    const auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (chooser == nullptr || chooser->selectedFiles().isEmpty()) return {};
    return chooser->selectedFiles().constFirst().toStdString();
}

bool ChooseInFileChooser(const std::string& path) {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (chooser == nullptr) return false;
    if (path.empty()) {
        chooser->reject();
    } else {
        chooser->selectFile(QString::fromStdString(path));
        // Through QDialog, where accept is public; the chooser's own checks still run.
        static_cast<QDialog*>(chooser)->accept();
    }
    // True means that a chooser was found, not that it accepted the path.
    return true;
}

bool SavePicture(const CWnd& window, const std::string& fileName) {
    const QString caption = QString::fromStdString(WindowText(window));
    const char* dir = getenv("TOLVARN_PICTURE_DIR");
    const std::filesystem::path path =
        std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : TOLVARN_TEST_PICTURE_DIR) / fileName;
    std::error_code ignored;
    // An error here is dropped because saving into a missing directory then fails and returns
    // false.
    std::filesystem::create_directories(path.parent_path(), ignored);
    return OnUiThread([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Windows are matched by caption alone, so with two equal captions the first one found
            // is taken.
            if (widget->isVisible() && widget->windowTitle() == caption)
                return widget->grab().save(QString::fromStdString(path.string()), "PNG");
        }
        return false;
    });
}

}  // namespace dialogtest
