// tolvarn2 on a real X server: a private Xvfb whose screen is a file the test can read.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/Nginx.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 5;

// An X server on a display of its own, with a black screen kept in dir/Xvfb_screen0.
struct XServer {
    int display = -1;
    std::unique_ptr<peers::Process> process;
};

// Its socket is there before the server takes clients, and a client that comes too early
// fails. (The server runs with -noreset: a reset after this probe would refuse the next.)
bool TakesClients(int display) {
    return peers::Run({"xprop", "-display", ":" + std::to_string(display), "-root", "WM_NAME"}, 5s).exitCode == 0;
}

std::optional<XServer> StartXServer(const peers::TempDir& dir) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> displays(200, 999);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        XServer server{displays(random), nullptr};
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(server.display);
        if (std::filesystem::exists(socket)) continue;
        server.process = std::make_unique<peers::Process>(
            std::vector<std::string>{"Xvfb", ":" + std::to_string(server.display), "-screen", "0", "1280x1024x24",
                "-fbdir", dir.Path(), "-nolisten", "tcp", "-br", "-noreset"},
            peers::Environment{}, dir.File("xvfb.log"));
        for (auto waited = 0ms; waited < 10s && server.process->Running(); waited += 50ms) {
            if (std::filesystem::exists(socket) && TakesClients(server.display)) return server;
            std::this_thread::sleep_for(50ms);
        }
        server.process->Stop();
    }
    return std::nullopt;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t BigEndian32(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether anything but the black background is on the screen, read from its XWD file:
// a header of big-endian 32-bit fields, the colour map, then the pixels.
bool SomethingDrawn(const std::string& screenFile) {
    std::ifstream in(screenFile, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::size_t kHeaderFields = 25;
    if (bytes.size() < kHeaderFields * 4) return false;
    const std::size_t headerSize = BigEndian32(bytes, 0);
    const std::size_t colours = BigEndian32(bytes, 19 * 4);
    constexpr std::size_t kColourEntry = 12;
    const std::size_t pixels = headerSize + colours * kColourEntry;
    for (std::size_t i = pixels; i < bytes.size(); ++i) {
        if (bytes[i] != 0) return true;
    }
    return false;
}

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
    Desktop() {
        if (!m_dir.Ok() || !m_home.Ok()) return;
        m_server = StartXServer(m_dir);
        if (!m_server) return;
        m_blankAtStart = !SomethingDrawn(ScreenFile());
        m_windowManager = std::make_unique<peers::Process>(
            std::vector<std::string>{"openbox", "--sm-disable"}, Environment(), m_dir.File("openbox.log"));
        m_windowManagerReady = WaitForWindowManager();
    }
    ~Desktop() {
        if (m_app && m_app->Running()) m_app->Stop(SIGKILL);
        if (m_windowManager) m_windowManager->Stop();
        if (m_server) m_server->process->Stop();
    }

    std::string Error() {
        if (!m_dir.Ok() || !m_home.Ok()) return "no temporary folder";
        if (!m_server) return "Xvfb did not start: " + ReadText(m_dir.File("xvfb.log"));
        if (!m_windowManager->Running()) return "openbox ended: " + ReadText(m_dir.File("openbox.log"));
        if (!m_windowManagerReady) return "openbox did not take the screen: " + ReadText(m_dir.File("openbox.log"));
        return {};
    }

    peers::Environment Environment() const {
        return {{"DISPLAY", ":" + std::to_string(m_server->display)}, {"HOME", m_home.Path()},
            {"XDG_CONFIG_HOME", m_home.File(".config")}, {"XDG_RUNTIME_DIR", m_home.Path()}};
    }

    // Starts tolvarn2 and waits (bounded) until its settings dialog is listed.
    std::optional<XWindow> StartApp() {
        peers::Environment environment = Environment();
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        // libxkbcommon-x11 gives strndup a name without its terminating zero, which is
        // allowed but which AddressSanitizer's strict string checks report; libdbus keeps
        // a block to the end that LeakSanitizer would report.
        const char* inherited = std::getenv("ASAN_OPTIONS");
        environment.emplace_back(
            "ASAN_OPTIONS", std::string(inherited != nullptr ? inherited : "") + ":strict_string_checks=0");
        environment.emplace_back("LSAN_OPTIONS", "suppressions=" TOLVARN_LSAN_SUPPRESSIONS);
        m_app = std::make_unique<peers::Process>(
            std::vector<std::string>{TOLVARN2_EXECUTABLE}, environment, m_dir.File("tolvarn2.log"));
        std::optional<XWindow> settings = WaitForWindow(kSettingsCaption, 1);
        // The keys a test sends go to the focused window: wait until the dialog has the focus.
        if (settings) Tool({"xdotool", "windowactivate", "--sync", settings->id});
        return settings;
    }

    peers::Process& App() { return *m_app; }
    // Whether the screen was black before anything ran on it.
    bool BlankAtStart() const { return m_blankAtStart; }
    std::string AppLog() const { return ReadText(m_dir.File("tolvarn2.log")); }
    const std::string& Dir() const { return m_dir.Path(); }
    std::string ScreenFile() const { return m_dir.File("Xvfb_screen0"); }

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

    // A window mapped before the window manager has taken the screen stays unmanaged: no
    // activation, and keys sent to it go astray. A managing one names its check window on the root.
    bool WaitForWindowManager() {
        for (auto waited = 0ms; waited < 10s && m_windowManager->Running(); waited += 50ms) {
            if (Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id #") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    peers::TempDir m_dir;
    peers::TempDir m_home;
    std::optional<XServer> m_server;
    std::unique_ptr<peers::Process> m_windowManager;
    std::unique_ptr<peers::Process> m_app;
    bool m_blankAtStart = false;
    bool m_windowManagerReady = false;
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
