// tolvarn_bench_window_floor CALLS SPAN_US: the least a Qt progress window costs a download
// whose worker waits for each call it hands to the window's thread, as the progress
// dialog's threading asks. It shows a window with a progress bar, and a worker thread, busy
// for SPAN_US microseconds before each call (as a download is busy with its reads), hands
// CALLS calls that do nothing to the window's thread and waits for each. There is no
// download, no painting and no animation: the wall time less CALLS x SPAN_US is what Qt's
// start and end and the waiting alone add.
#include <QApplication>
#include <QDialog>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool ParseCount(std::string_view text, long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// Busy, as a download thread is between two calls; a sleep would add a wake-up of its own.
void BusyFor(std::chrono::microseconds span) {
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    long calls = 0;
    long spanMicroseconds = 0;
    if (argc != 3 || !ParseCount(argv[1], calls) || !ParseCount(argv[2], spanMicroseconds)) {
        std::fputs("Usage: tolvarn_bench_window_floor CALLS SPAN_US\n", stderr);
        return 2;
    }
    int windowArgc = 1;
    QApplication application(windowArgc, argv);
    QDialog window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QProgressBar);
    window.show();

    const std::chrono::microseconds span(spanMicroseconds);
    std::thread worker;
    QTimer::singleShot(0, &window, [&] {
        worker = std::thread([&] {
            const auto nothing = [] {};
            for (long call = 0; call < calls; ++call) {
                BusyFor(span);
                QMetaObject::invokeMethod(&window, nothing, Qt::BlockingQueuedConnection);
            }
            QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    });
    const int status = application.exec();
    if (worker.joinable()) worker.join();
    return status;
}
