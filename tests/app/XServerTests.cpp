// tolvarn2 on a real X server: a private Xvfb whose screen is a file the test can read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

std::optional<XServer> StartXServer(const peers::TempDir& dir) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> displays(200, 999);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        XServer server{displays(random), nullptr};
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(server.display);
        if (std::filesystem::exists(socket)) continue;
        server.process = std::make_unique<peers::Process>(
            std::vector<std::string>{"Xvfb", ":" + std::to_string(server.display), "-screen", "0", "640x480x24",
                                     "-fbdir", dir.Path(), "-nolisten", "tcp", "-br"},
            peers::Environment{}, dir.File("xvfb.log"));
        for (auto waited = 0ms; waited < 10s && server.process->Running(); waited += 50ms) {
            if (std::filesystem::exists(socket)) return server;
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

TEST(XServer, Tolvarn2DrawsItsSettingsDialogOnAnXServer) {
    const peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    std::optional<XServer> server = StartXServer(dir);
    ASSERT_TRUE(server) << "Xvfb did not start: " << ReadText(dir.File("xvfb.log"));
    const std::string screen = dir.File("Xvfb_screen0");
    ASSERT_FALSE(SomethingDrawn(screen));

    const peers::TempDir runtime;
    // libxkbcommon-x11 gives strndup a name without its terminating zero, which is allowed
    // but which AddressSanitizer's strict string checks report; a sanitized build of the
    // program runs without them here.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(inherited != nullptr ? inherited : "") + ":strict_string_checks=0";
    peers::Process app({TOLVARN2_EXECUTABLE},
                       {{"QT_QPA_PLATFORM", "xcb"},
                        {"DISPLAY", ":" + std::to_string(server->display)},
                        {"XDG_RUNTIME_DIR", runtime.Path()},
                        {"ASAN_OPTIONS", asanOptions}},
                       dir.File("tolvarn2.log"));
    ASSERT_TRUE(app.Ok()) << app.Error();
    bool drawn = false;
    for (auto waited = 0ms; waited < 15s && !drawn && app.Running(); waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        drawn = SomethingDrawn(screen);
    }
    EXPECT_TRUE(drawn) << "nothing appeared on the X server; tolvarn2 said: " << ReadText(dir.File("tolvarn2.log"));
    EXPECT_TRUE(app.Running()) << "tolvarn2 ended with " << app.ExitCode().value_or(-1) << ": "
                               << ReadText(dir.File("tolvarn2.log"));
    app.Stop();
    server->process->Stop();
}

}  // namespace
