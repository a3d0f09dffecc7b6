// Display servers a test starts for itself: an X server with a window manager, or a
// headless Wayland compositor, each private to the test and stopped with it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "peers/ChildProcess.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

namespace desktoptest {

// Xvfb on a free display of its own with openbox managing it; the screen is kept in
// Dir()/Xvfb_screen0, an XWD file.
class PrivateXDisplay {
public:
    explicit PrivateXDisplay(const std::string& screenSize = "1280x1024");
    ~PrivateXDisplay();
    PrivateXDisplay(const PrivateXDisplay&) = delete;
    PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;

    // Empty once both run and openbox manages the screen.
    std::string Error() const { return m_error; }
    std::string Name() const { return ":" + std::to_string(m_display); }
    const std::string& Dir() const { return m_dir.Path(); }
    std::string ScreenFile() const { return m_dir.File("Xvfb_screen0"); }
    // Whether the screen was black before the window manager or anything else drew on it.
    bool BlankAtStart() const { return m_blankAtStart; }
    // DISPLAY for a client.
    peers::Environment Environment() const { return {{"DISPLAY", Name()}}; }

private:
    bool StartServer(const std::string& screenSize);
    bool WaitForWindowManager();

    peers::TempDir m_dir;
    int m_display = -1;
    std::unique_ptr<peers::Process> m_server;
    std::unique_ptr<peers::Process> m_windowManager;
    bool m_blankAtStart = false;
    std::string m_error;
};

// weston with its headless back end on a socket of its own, logging every protocol
// request its clients make to ProtocolLog().
class PrivateWaylandDisplay {
public:
    PrivateWaylandDisplay();
    ~PrivateWaylandDisplay();
    PrivateWaylandDisplay(const PrivateWaylandDisplay&) = delete;
    PrivateWaylandDisplay& operator=(const PrivateWaylandDisplay&) = delete;

    std::string Error() const { return m_error; }
    // The socket's full path: what WAYLAND_DISPLAY names.
    std::string Socket() const { return m_dir.File("wayland-test"); }
    std::string ProtocolLog() const { return m_dir.File("weston.log"); }
    // WAYLAND_DISPLAY for a client, and no X display to fall back to.
    peers::Environment Environment() const { return {{"WAYLAND_DISPLAY", Socket()}, {"DISPLAY", ""}}; }

private:
    peers::TempDir m_dir;
    std::unique_ptr<peers::Process> m_compositor;
    std::string m_error;
};

std::string ReadText(const std::string& path);

// Whether anything but black is on the screen of an XWD file.
bool SomethingDrawn(const std::string& screenFile);

}  // namespace desktoptest
