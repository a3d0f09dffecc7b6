// The settings dialog at twice the size (QT_SCALE_FACTOR=2) on a small X screen with openbox:
// the window stays on the screen, and each of its buttons can be brought into view and
// clicked there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "DesktopTestMain.h"
#include "DialogTesting.h"
#include "ScriptedSettings.h"

namespace {

using namespace std::chrono_literals;

template <class Function>
auto OnUiThread(Function function) {
    using Result = decltype(function());
    Result result{};
    dialogtest::RunOnUiThread([&] { result = function(); });
    return result;
}

// Where a window and a button of it are, in the screen's own pixels.
struct Placement {
    bool active = false;
    bool framed = false;  // the window manager has put its frame around it
    QRect frame;
    QRect screen;  // the available area
    QRect button;  // the part of the button that is shown
};

Placement PlacementOf(const std::string& caption, const std::string& buttonText) {
    return OnUiThread([&] {
        Placement placement;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->windowTitle().toStdString() != caption) continue;
            const qreal ratio = window->devicePixelRatioF();
            const auto device = [ratio](QRect r) {
                return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio),
                    qRound(r.height() * ratio));
            };
            placement.active = window->isActiveWindow();
            placement.framed = window->frameGeometry() != window->geometry();
            placement.frame = device(window->frameGeometry());
            placement.screen = device(window->screen()->availableGeometry());
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                if (button->text().toStdString() != buttonText) continue;
                // What of the button its window shows, clipped by a scrolling parent.
                const QRect shown = button->visibleRegion().boundingRect();
                placement.button = device(QRect(button->mapToGlobal(shown.topLeft()), shown.size()));
            }
        }
        return placement;
    });
}

void Tool(std::vector<std::string> argv) { peers::Run(std::move(argv), 10s); }

TEST(ScaledScreen, TheSettingsWindowStaysOnTheScreenAndEachButtonCanBeReachedAndClicked) {
    ASSERT_NE(desktoptest::TestXDisplay(), nullptr);
    const std::string caption = "Demo app for CCorvanDlg2 / CCorvaner2";
    std::unique_ptr<dialogtest::UserThread> user;
    std::vector<std::string> unreached;
    Placement atStart;
    ScriptedSettings dialog([&](ScriptedSettings&) {
        user = std::make_unique<dialogtest::UserThread>([&] {
            dialogtest::WaitUntil([&] {
                const Placement now = PlacementOf(caption, "OK");
                return now.active && now.framed;
            });
            atStart = PlacementOf(caption, "OK");
            // The keyboard brings each button into view; the last one is clicked there.
            for (const auto& [id, text] :
                {std::pair{app::IDC_DOWNLOAD, "Download"}, std::pair{IDOK, "OK"}, std::pair{IDCANCEL, "Cancel"}}) {
                for (int tab = 0; tab < 60 && dialogtest::FocusedControlId() != id; ++tab)
                    Tool({"xdotool", "key", "Tab"});
                const Placement placement = PlacementOf(caption, text);
                if (placement.button.isEmpty() || !placement.screen.contains(placement.button))
                    unreached.push_back(text);
            }
            const QPoint centre = PlacementOf(caption, "Cancel").button.center();
            Tool({"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click",
                "1"});
        });
        return 0;
    });
    {
        const dialogtest::Watchdog watchdog(30s, [&] { dialog.EndDialog(IDABORT); });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    user->Join();
    EXPECT_TRUE(atStart.screen.contains(atStart.frame))
        << "frame " << atStart.frame.x() << "," << atStart.frame.y() << " " << atStart.frame.width() << "x"
        << atStart.frame.height() << " on " << atStart.screen.width() << "x" << atStart.screen.height();
    EXPECT_EQ(unreached, std::vector<std::string>{});
}

}  // namespace
