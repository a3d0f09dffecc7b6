// Running dialogs in tests: message boxes are answered by the test, and a thread of the
// test can wait for what a dialog shows.
#pragma once

#include "WholeFiles.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tolvarn2/platform/AfxMessageBox.h"
#include "tolvarn2/platform/CWnd.h"

using namespace tolvarn2;

namespace dialogtest {

// Answers every message box while it lives and keeps what was shown.
class MessageBoxes {
public:
    using Answer = std::function<int(const platform::MessageBoxRequest&)>;
    explicit MessageBoxes(Answer answer = [](const platform::MessageBoxRequest&) { return IDOK; });
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    std::vector<platform::MessageBoxRequest> Shown() const;
    std::vector<std::string> Texts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<platform::MessageBoxRequest> m_shown;
    platform::MessageBoxAnswerer m_previous;
};

// A thread of the test that acts on a dialog from outside, as a user would. Its calls
// into the dialog wait for the user-interface thread, so joining it there keeps serving
// them (for at most a minute) instead of blocking both threads.
class UserThread {
public:
    explicit UserThread(std::function<void()> body);
    ~UserThread();
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    // Returns at once when already joined.
    void Join();

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Fails the test and runs the action on the user-interface thread when it still lives
// after the limit; made and destroyed on that thread.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, std::function<void()> action);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    class Timer;
    std::unique_ptr<Timer> m_timer;
};

// Polls the condition until it holds, at most for the limit.
// Runs work on the user-interface thread and waits for it (at once when called there),
// through the platform's call queue, whose hand-off ThreadSanitizer sees.
void RunOnUiThread(const std::function<void()>& work);

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Texts of a window or of a dialog's control (empty when there is none), from any thread.
std::string WindowText(const CWnd& window);
std::string ControlText(const CWnd& dialog, int id);
// Sets a control's text, from any thread.
void SetControlText(const CWnd& dialog, int id, const std::string& text);
// The id of the control that has the focus, 0 when none has.
int FocusedControlId();

// The file chooser on screen (the topmost modal window), on the user-interface thread:
// the path it proposes (its folder and the file name in its field), empty when none is
// up. Choose accepts the path; an empty path cancels the chooser.
std::string ProposedPathOfFileChooser();
bool ChooseInFileChooser(const std::string& path);

// Writes a PNG of the visible top-level window whose caption is the window's text, on the
// user-interface thread. Pictures go to $TOLVARN_PICTURE_DIR, else to the build directory.
bool SavePicture(const CWnd& window, const std::string& fileName);

}  // namespace dialogtest
