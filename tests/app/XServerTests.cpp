// tolvarn2 on a real X server: a private Xvfb whose screen is a file the test can read.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateDisplays.h"
#include "peers/Nginx.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

namespace {

using namespace std::chrono_literals;
using desktoptest::ReadText;
using desktoptest::SomethingDrawn;

const std::regex kSettingsCaption("Demo app for CCorvanDlg2 / CCorvaner2");

// A top-level window as `xwininfo -root -tree` lists it, at its place on the screen.
struct XWindow {
    std::string id;
    std::string title;
    std::string windowClass;  // "instance" "class"
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

// tolvarn2 on a private X server with a window manager (which gives the focus, as on a
// desktop), driven by the X tools a user's keyboard stands in for.
class Desktop {
public:
    Desktop() = default;
    ~Desktop() {
        if (m_app && m_app->Running()) m_app->Stop(SIGKILL);
        for (const auto& other : m_others) {
            if (other->Running()) other->Stop(SIGKILL);
        }
    }

    std::string Error() {
        if (!m_home.Ok()) return "no temporary folder";
        return m_display.Error();
    }

    peers::Environment Environment() const {
        return {{"DISPLAY", m_display.Name()}, {"HOME", m_home.Path()}, {"XDG_CONFIG_HOME", m_home.File(".config")},
            {"XDG_RUNTIME_DIR", m_home.Path()}};
    }

    // Starts tolvarn2 and waits (bounded) until its settings dialog is listed; the
    // instance'th one when more run at once.
    std::optional<XWindow> StartApp(std::size_t instance = 1) {
        peers::Environment environment = Environment();
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        // libxkbcommon-x11 gives strndup a name without its terminating zero, which is
        // allowed but which AddressSanitizer's strict string checks report; libdbus keeps
        // a block to the end that LeakSanitizer would report.
        const char* inherited = std::getenv("ASAN_OPTIONS");
        environment.emplace_back(
            "ASAN_OPTIONS", std::string(inherited != nullptr ? inherited : "") + ":strict_string_checks=0");
        environment.emplace_back("LSAN_OPTIONS", "suppressions=" TOLVARN_LSAN_SUPPRESSIONS);
        auto app = std::make_unique<peers::Process>(
            std::vector<std::string>{TOLVARN2_EXECUTABLE}, environment, m_display.Dir() + "/tolvarn2.log");
        if (m_app) m_others.push_back(std::move(m_app));
        m_app = std::move(app);
        std::optional<XWindow> settings = WaitForWindow(kSettingsCaption, instance);
        // The keys a test sends go to the focused window: wait until the dialog has the focus.
        if (settings) Tool({"xdotool", "windowactivate", "--sync", settings->id});
        return settings;
    }

    peers::Process& App() { return *m_app; }
    // Whether the screen was black before anything ran on it.
    bool BlankAtStart() const { return m_display.BlankAtStart(); }
    std::string AppLog() const { return ReadText(m_display.Dir() + "/tolvarn2.log"); }
    const std::string& Dir() const { return m_display.Dir(); }
    std::string ScreenFile() const { return m_display.ScreenFile(); }

    std::string Tool(std::vector<std::string> argv) {
        return peers::Run(std::move(argv), std::chrono::seconds(10), Environment()).output;
    }

    // The program's windows whose title matches, newest first as the server stacks them.
    std::vector<XWindow> Windows(const std::regex& title) {
        static const std::regex line(
            R"re(^\s*(0x[0-9a-f]+) "(.*)": \((.*)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)re");
        std::vector<XWindow> found;
        std::istringstream lines(Tool({"xwininfo", "-root", "-tree"}));
        for (std::string text; std::getline(lines, text);) {
            std::smatch m;
            if (!std::regex_match(text, m, line) || !std::regex_match(m[2].str(), title) ||
                m[3] != R"("tolvarn2" "tolvarn2")")
                continue;
            found.push_back({m[1], m[2], m[3], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])});
        }
        return found;
    }

    // Waits (bounded) until `count` windows with a matching title are listed and the newest
    // of them is on the screen, in its place; that one. A window is listed from its creation.
    std::optional<XWindow> WaitForWindow(const std::regex& title, std::size_t count) {
        for (auto waited = 0ms; waited < 15s && m_app->Running(); waited += 100ms) {
            if (const std::vector<XWindow> windows = Windows(title);
                windows.size() >= count && Viewable(windows.front().id)) {
                return windows.front();
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    bool WaitUntilGone(const std::string& id) {
        for (auto waited = 0ms; waited < 10s; waited += 100ms) {
            if (!Viewable(id)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string Property(const XWindow& window, const std::string& name) {
        const std::string text = Tool({"xprop", "-id", window.id, name});
        return text.substr(0, text.find('\n'));
    }

    void Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"xdotool", "key", "--delay", "50"});
        Tool(std::move(keys));
    }
    void Type(const std::string& text) { Tool({"xdotool", "type", "--delay", "5", text}); }

private:
    bool Viewable(const std::string& id) {
        return Tool({"xwininfo", "-id", id}).find("Map State: IsViewable") != std::string::npos;
    }

    desktoptest::PrivateXDisplay m_display;
    peers::TempDir m_home;
    std::unique_ptr<peers::Process> m_app;  // the latest started
    std::vector<std::unique_ptr<peers::Process>> m_others;
};

class XServerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_desktop.Error(), ""); }
    Desktop m_desktop;
};

TEST_F(XServerTest, Tolvarn2DrawsItsSettingsDialogAndEndsWithEscape) {
    ASSERT_TRUE(m_desktop.BlankAtStart());
    const std::optional<XWindow> settings = m_desktop.StartApp();
    ASSERT_TRUE(settings) << "no settings dialog; tolvarn2 said: " << m_desktop.AppLog();
    bool drawn = false;
    for (auto waited = 0ms; waited < 15s && !drawn; waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        drawn = SomethingDrawn(m_desktop.ScreenFile());
    }
    EXPECT_TRUE(drawn) << "nothing appeared on the X server";
    m_desktop.Keys({"Escape"});
    // Ended by its window, so a leak or crash at the exit shows in the status.
    EXPECT_EQ(m_desktop.App().Wait(10s), 0) << m_desktop.AppLog();
}

// What docks and taskbars read: the settings dialog is the program's own window, and what
// it shows belongs to it.
TEST_F(XServerTest, TheSettingsDialogIsTheTopLevelWindowAndItsBoxesAreCentredOnIt) {
    const std::optional<XWindow> settings = m_desktop.StartApp();
    ASSERT_TRUE(settings) << "no settings dialog; tolvarn2 said: " << m_desktop.AppLog();
    EXPECT_EQ(m_desktop.Property(*settings, "WM_TRANSIENT_FOR"), "WM_TRANSIENT_FOR:  not found.");
    // The class the desktop entry names as StartupWMClass, so docks find its name and icon.
    const std::string entry = ReadText(TOLVARN2_DESKTOP_ENTRY);
    const std::size_t at = entry.find("\nStartupWMClass=");
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = at + std::string("\nStartupWMClass=").size();
    const std::string entryClass = entry.substr(start, entry.find('\n', start) - start);
    EXPECT_EQ(
        m_desktop.Property(*settings, "WM_CLASS"), "WM_CLASS(STRING) = \"" + entryClass + "\", \"" + entryClass + "\"");
    EXPECT_EQ(m_desktop.Property(*settings, "_NET_WM_ICON"), "_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):");

    // Away from the middle of the screen, so a box centred on the screen shows.
    m_desktop.Tool({"xdotool", "windowmove", "--sync", settings->id, "0", "0"});
    m_desktop.Tool({"xdotool", "windowactivate", "--sync", settings->id});
    const std::optional<XWindow> moved = m_desktop.WaitForWindow(kSettingsCaption, 1);
    ASSERT_TRUE(moved);
    m_desktop.Keys({"Return"});  // OK with an empty URL
    const std::optional<XWindow> box = m_desktop.WaitForWindow(kSettingsCaption, 2);
    ASSERT_TRUE(box) << "no message box";
    EXPECT_EQ(m_desktop.Property(*box, "WM_TRANSIENT_FOR"), "WM_TRANSIENT_FOR(WINDOW): window id # " + settings->id);
    EXPECT_EQ(m_desktop.Property(*box, "_NET_WM_ICON"), "_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):");
    // Qt centres the box's frame, title bar included, on the dialog's inside.
    EXPECT_NEAR(box->CentreX(), moved->CentreX(), 2);
    EXPECT_NEAR(box->CentreY(), moved->CentreY(), 30);
    m_desktop.Keys({"Return"});
    ASSERT_TRUE(m_desktop.WaitUntilGone(box->id));
    m_desktop.Tool({"xdotool", "windowactivate", "--sync", settings->id});
    m_desktop.Keys({"Escape"});
    EXPECT_EQ(m_desktop.App().Wait(10s), 0) << m_desktop.AppLog();
}

// Each instance is placed by the window manager: no position of the program's own asks it
// to put a second one exactly on top of the first.
TEST_F(XServerTest, ASecondInstanceIsPlacedByTheWindowManager) {
    const std::optional<XWindow> first = m_desktop.StartApp();
    ASSERT_TRUE(first) << "no settings dialog; tolvarn2 said: " << m_desktop.AppLog();
    const std::optional<XWindow> second = m_desktop.StartApp(2);
    ASSERT_TRUE(second) << "no second settings dialog; tolvarn2 said: " << m_desktop.AppLog();
    for (const XWindow& window : {*first, *second}) {
        const std::string hints = m_desktop.Tool({"xprop", "-id", window.id, "WM_NORMAL_HINTS"});
        EXPECT_EQ(hints.find("specified location"), std::string::npos) << hints;
    }
    EXPECT_NE(std::make_pair(first->x, first->y), std::make_pair(second->x, second->y));
}

// A download typed in as a user would: its progress dialog belongs to the settings dialog,
// and a signal ends it as Cancel would, leaving no new target behind.
TEST_F(XServerTest, ProgressDialogBelongsToTheSettingsAndATerminationSignalCancelsIt) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("big.bin", 4u << 20);
    const struct {
        int signal;
        bool overwrite;  // the target exists already
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    const std::string kept = "the file that was there before\n";
    for (const auto& [signal, overwrite] : cases) {
        SCOPED_TRACE(std::to_string(signal) + (overwrite ? ", overwriting" : ", new target"));
        const std::string name = "big" + std::to_string(signal) + (overwrite ? "-old" : "") + ".bin";
        const std::string target = m_desktop.Dir() + "/" + name;
        if (overwrite) std::ofstream(target, std::ios::binary) << kept;
        const std::optional<XWindow> settings = m_desktop.StartApp();
        ASSERT_TRUE(settings) << "no settings dialog; tolvarn2 said: " << m_desktop.AppLog();

        m_desktop.Type(nginx.HttpUrl("/slow/big.bin"));
        m_desktop.Keys({"Tab"});
        m_desktop.Type(target);
        // Back through the URL field, Cancel and OK to Download.
        m_desktop.Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"});
        // Its caption shows the percentage once the body comes in.
        const std::optional<XWindow> dialog = m_desktop.WaitForWindow(std::regex("[0-9]+% of big.bin Completed"), 1);
        ASSERT_TRUE(dialog) << "no progress dialog; tolvarn2 said: " << m_desktop.AppLog();
        EXPECT_EQ(
            m_desktop.Property(*dialog, "WM_TRANSIENT_FOR"), "WM_TRANSIENT_FOR(WINDOW): window id # " + settings->id);
        kill(m_desktop.App().Pid(), signal);
        EXPECT_EQ(m_desktop.App().Wait(10s), 128 + signal) << m_desktop.AppLog();
        // A new target is removed as after Cancel; an overwritten one is kept whole, and
        // nothing of the download is left beside it.
        if (overwrite) {
            EXPECT_EQ(ReadText(target), kept);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_desktop.Dir())) {
            EXPECT_EQ(entry.path().filename().string().rfind(name + ".", 0), std::string::npos) << entry.path();
        }
    }
}

}  // namespace
