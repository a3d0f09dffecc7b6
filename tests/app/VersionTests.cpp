/*
 * Checks the version the program reports and what it prints when it ends without opening a window.
 * The first test compares the version record linked into the test with the project's version; the
 * others run the built executable through peers::Run with a 30 second limit and compare its exit
 * code and whole output. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/VersionInfo.h"
#include "peers/Process.h"

namespace {

TEST(Version, OneVersionEverywhere) {
    const app::VersionInfo& info = app::TheVersionInfo();
    const std::string numbers = std::to_string(info.fileVersion[0]) + "." + std::to_string(info.fileVersion[1]) + "." +
                                std::to_string(info.fileVersion[2]) + "." + std::to_string(info.fileVersion[3]);
    EXPECT_EQ(numbers, TOLVARN_PROJECT_VERSION);
    EXPECT_EQ(info.fileVersion, info.productVersion);
    EXPECT_EQ(std::string(info.fileVersionText), TOLVARN_PROJECT_VERSION);
    EXPECT_EQ(std::string(info.productVersionText), TOLVARN_PROJECT_VERSION);
}

TEST(Version, ExecutableShowsItsVersionWithoutAWindow) {
    // No display at all: --version must not need one.
    const peers::RunResult run = peers::Run(
        {TOLVARN2_EXECUTABLE, "--version"}, std::chrono::seconds(30), {{"QT_QPA_PLATFORM", "none"}, {"DISPLAY", ""}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The version is spelled out here, not taken from TOLVARN_PROJECT_VERSION, so a new version
    // needs this text changed too.
    EXPECT_EQ(run.output,
        "Tolvarn2 Application 1.42.0.0\n"
        "FileDescription: Tolvarn2 MFC Application\n"
        "FileVersion: 1.42.0.0\n"
        "InternalName: Tolvarn2\n"
        "OriginalFilename: Tolvarn2.exe\n"
        "ProductName: Tolvarn2 Application\n"
        "ProductVersion: 1.42.0.0\n");
}

// A display number no X server here listens on.
std::string DeadDisplay() {
    // Counts up from 900 past each number that has a socket file: with X900 and X901 present the
    // result is ":902".
    int display = 900;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
    return ":" + std::to_string(display);
}

TEST(Start, WithoutAUsableDisplayOrWithAnUnknownOptionItSaysWhyInOneLine) {
    const std::string usage =
        "Usage: tolvarn2 [--version | --help]\n"
        "Opens the settings dialog; each Download runs one download with its progress.\n";
    const std::string dead = DeadDisplay();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        peers::Environment environment;
        int exitCode;
        std::string output;
    };
    // Exit code 1 goes with a display or plugin that fails, 2 with bad arguments, 0 with help. The
    // bad arguments run on "offscreen", so a missing display cannot be what ends them.
    const Case cases[] = {
        {"no display", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 1,
            "tolvarn2: no display to open a window on: DISPLAY is not set\n"},
        {"a display nobody serves", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", dead}}, 1,
            "tolvarn2: cannot connect to the display " + dead + "\n"},
        {"a missing platform plugin", {}, {{"QT_QPA_PLATFORM", "nosuch"}}, 1,
            "tolvarn2: the Qt platform plugin \"nosuch\" is not installed\n"},
        {"an unknown option", {"--bogus"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 2,
            "tolvarn2: unknown option '--bogus'\n" + usage},
        {"a word after a known option", {"--version", "now"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 2,
            "tolvarn2: unknown option 'now'\n" + usage},
        {"help", {"--help"}, {{"QT_QPA_PLATFORM", "none"}}, 0, usage},
    };
    for (const Case& c : cases) {
        // The checks below don't stop the loop, so this name tells which case failed.
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{TOLVARN2_EXECUTABLE};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const peers::RunResult run = peers::Run(argv, std::chrono::seconds(30), c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
    }
}

}  // namespace
