// Termination signals as Cancel: the handler only notes the signal and wakes the
// user-interface thread through a pipe; closing the windows happens there.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <initializer_list>

#include "DialogWindow_qt.h"
#include "tolvarn2/platform/TerminationSignals.h"

namespace tolvarn2 {

namespace {

using namespace std::chrono_literals;

std::atomic<int> receivedSignal{0};
int wakeFd = -1;

extern "C" void NoteTerminationSignal(int signal) {
    int none = 0;
    receivedSignal.compare_exchange_strong(none, signal);
    const char byte = static_cast<char>(signal);
    const int savedErrno = errno;
    [[maybe_unused]] const ssize_t ignored = write(wakeFd, &byte, 1);
    errno = savedErrno;
}

// Closes the topmost modal window, then (on later ticks) the one it leaves on top; a
// window already asked is left to finish closing, as a progress dialog waits for its
// transfer to stop.
class WindowCloser : public QObject {
public:
    explicit WindowCloser(int readFd)
        : QObject(QCoreApplication::instance()), m_notifier(readFd, QSocketNotifier::Read, this) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this, readFd] {
            char drained[64];
            while (read(readFd, drained, sizeof drained) > 0) {
            }
            if (!m_timer.isActive()) m_timer.start();
            CloseTopmost();
        });
        m_timer.setInterval(10ms);
        connect(&m_timer, &QTimer::timeout, this, &WindowCloser::CloseTopmost);
    }

private:
    void CloseTopmost() {
        QWidget* top = QApplication::activeModalWidget();
        if (top == nullptr) {
            m_timer.stop();
            return;
        }
        if (top == m_asked) return;
        m_asked = top;
        // Our dialogs decide in their WM_CLOSE what closing means; a message box or file
        // chooser is answered as by Escape, even one without a Cancel button.
        auto* qtDialog = qobject_cast<QDialog*>(top);
        if (qtDialog != nullptr && dynamic_cast<platform::ui::DialogWidget*>(top) == nullptr) {
            qtDialog->reject();
        } else {
            top->close();
        }
    }

    QSocketNotifier m_notifier;
    QTimer m_timer;
    QPointer<QWidget> m_asked;
};

}  // namespace

namespace platform {

void CloseWindowsOnTerminationSignals() {
    if (wakeFd >= 0 || QCoreApplication::instance() == nullptr) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeFd = fds[1];
    new WindowCloser(fds[0]);
    struct sigaction action {};
    action.sa_handler = &NoteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

int ReceivedTerminationSignal() { return receivedSignal.load(); }

}  // namespace platform

}  // namespace tolvarn2
