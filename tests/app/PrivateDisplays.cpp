/*
 * Starts a display server as a child process and holds the constructor until clients can use it,
 * so a caller needs only to look at Error() afterwards. For X the order is fixed: Xvfb must take
 * clients, then the untouched screen is checked, and then openbox is started and waited for. For
 * Wayland, weston counts as ready when its socket accepts a connection. Each wait polls every 50
 * ms and ends early when the process dies, and a failure puts the process's log into the error
 * text. Sockets, logs and the screen file are found through the object's own folder, except the X
 * socket, which has its fixed place under /tmp.
 */
#include "PrivateDisplays.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace desktoptest {

namespace {

using namespace std::chrono_literals;

// A display number already in use costs an attempt, just as a server that does not come up does.
constexpr int kAttempts = 5;

// Its socket is there before the server takes clients, and a client that comes too early
// fails. (The server runs with -noreset: a reset after this probe would refuse the next.)
bool TakesClients(const std::string& display) {
    // Only the exit code counts, as it tells whether xprop could connect; the property's value is
    // not looked at.
    return peers::Run({"xprop", "-display", display, "-root", "WM_NAME"}, 5s).exitCode == 0;
}

// The caller makes sure that four bytes follow at. The cast to unsigned char matters where char is
// signed: a byte such as 0xA0 would otherwise widen to a negative number and overwrite the higher
// bytes. So 00 00 00 A0 gives 160.
std::uint32_t BigEndian32(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool Connects(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path exactly as long as sun_path is refused instead
    // of being cut off.
    if (socketPath.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

}  // namespace

// A file that cannot be opened reads as an empty string, so an error text built from a missing log
// just ends after its own words.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An XWD file: a header of big-endian 32-bit fields, the colour map, then the pixels.
bool SomethingDrawn(const std::string& screenFile) {
    std::ifstream in(screenFile, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::size_t kHeaderFields = 25;
    if (bytes.size() < kHeaderFields * 4) return false;
    const std::size_t headerSize = BigEndian32(bytes, 0);
    const std::size_t colours = BigEndian32(bytes, 19 * 4);
    constexpr std::size_t kColourEntry = 12;
    // With a header of 160 bytes and 256 colours, the pixels begin at 160 + 256 * 12 = 3232. The
    // colour map has to be skipped, since its entries are not zero even on a black screen. If the
    // file ends before that point, the loop does not run and nothing counts as drawn.
    const std::size_t pixels = headerSize + colours * kColourEntry;
    for (std::size_t i = pixels; i < bytes.size(); ++i) {
        if (bytes[i] != 0) return true;
    }
    return false;
}

PrivateXDisplay::PrivateXDisplay(const std::string& screenSize) {
    if (!m_dir.Ok()) {
        m_error = "no temporary folder: " + m_dir.Error();
        return;
    }
    if (!StartServer(screenSize)) {
        m_error = "Xvfb did not start: " + ReadText(m_dir.File("xvfb.log"));
        return;
    }
    // Must come before openbox starts, which may draw on the screen itself.
    m_blankAtStart = !SomethingDrawn(ScreenFile());
    m_windowManager = std::make_unique<peers::Process>(
        std::vector<std::string>{"openbox", "--sm-disable"}, Environment(), m_dir.File("openbox.log"));
    if (!WaitForWindowManager()) m_error = "openbox did not take the screen: " + ReadText(m_dir.File("openbox.log"));
}

PrivateXDisplay::~PrivateXDisplay() {
    // The window manager is a client of the server, so it is stopped while its display still
    // exists. Either pointer is null if the constructor gave up early.
    if (m_windowManager) m_windowManager->Stop();
    if (m_server) m_server->Stop();
}

bool PrivateXDisplay::StartServer(const std::string& screenSize) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> displays(200, 999);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_display = displays(random);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(m_display);
        if (std::filesystem::exists(socket)) continue;
        // The size gets its depth here, as in 1280x1024x24. -fbdir keeps the screen in the file
        // that ScreenFile() names, and -br makes the root black, on which the blank check rests.
        m_server = std::make_unique<peers::Process>(
            std::vector<std::string>{"Xvfb", Name(), "-screen", "0", screenSize + "x24", "-fbdir", m_dir.Path(),
                "-nolisten", "tcp", "-br", "-noreset"},
            peers::Environment{}, m_dir.File("xvfb.log"));
        // If another program took the number after the check above, Xvfb exits, Running() turns
        // false, and the next attempt draws a new one. The socket is looked for first, so no xprop
        // is started before there is something to connect to.
        for (auto waited = 0ms; waited < 10s && m_server->Running(); waited += 50ms) {
            if (std::filesystem::exists(socket) && TakesClients(Name())) return true;
            std::this_thread::sleep_for(50ms);
        }
        m_server->Stop();
    }
    m_server.reset();
    return false;
}

// A window mapped before the window manager has taken the screen stays unmanaged: no
// activation, and keys sent to it go astray. A managing one names its check window on the root.
bool PrivateXDisplay::WaitForWindowManager() {
    for (auto waited = 0ms; waited < 10s && m_windowManager->Running(); waited += 50ms) {
        const std::string root = peers::Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5s, Environment()).output;
        // xprop prints this text only when the property is set and holds a window.
        if (root.find("window id #") != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

PrivateWaylandDisplay::PrivateWaylandDisplay() {
    if (!m_dir.Ok()) {
        m_error = "no temporary folder: " + m_dir.Error();
        return;
    }
    // The socket is made in the compositor's runtime folder; a private one keeps it apart.
    m_compositor = std::make_unique<peers::Process>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
            "--socket=wayland-test", "--logger-scopes=log,proto", "--log=" + ProtocolLog()},
        peers::Environment{{"XDG_RUNTIME_DIR", m_dir.Path()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
        m_dir.File("weston.out"));
    for (auto waited = 0ms; waited < 10s && m_compositor->Running(); waited += 50ms) {
        // Returning here leaves m_error empty, which is the sign of success; running out of time
        // or a compositor that exits leads to the error below.
        if (Connects(Socket())) return;
        std::this_thread::sleep_for(50ms);
    }
    m_error = "weston did not start: " + ReadText(m_dir.File("weston.out")) + ReadText(ProtocolLog());
}

PrivateWaylandDisplay::~PrivateWaylandDisplay() {
    if (m_compositor) m_compositor->Stop();
}

}  // namespace desktoptest
