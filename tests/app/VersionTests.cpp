#include <gtest/gtest.h>

#include <string>

#include "VersionInfo.h"
#include "peers/Process.h"

namespace {

TEST(Version, OneVersionEverywhere) {
    const app::VersionInfo& info = app::TheVersionInfo();
    const std::string numbers = std::to_string(info.fileVersion[0]) + "." + std::to_string(info.fileVersion[1]) +
                                "." + std::to_string(info.fileVersion[2]) + "." +
                                std::to_string(info.fileVersion[3]);
    EXPECT_EQ(numbers, TOLVARN_PROJECT_VERSION);
    EXPECT_EQ(info.fileVersion, info.productVersion);
    EXPECT_EQ(std::string(info.fileVersionText), TOLVARN_PROJECT_VERSION);
    EXPECT_EQ(std::string(info.productVersionText), TOLVARN_PROJECT_VERSION);
}

TEST(Version, ExecutableShowsItsVersionWithoutAWindow) {
    // No display at all: --version must not need one.
    const peers::RunResult run = peers::Run({TOLVARN2_EXECUTABLE, "--version"}, std::chrono::seconds(30),
                                            {{"QT_QPA_PLATFORM", "none"}, {"DISPLAY", ""}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "Tolvarn2 Application 1.42.0.0\n"
              "FileDescription: Tolvarn2 MFC Application\n"
              "FileVersion: 1.42.0.0\n"
              "InternalName: Tolvarn2\n"
              "OriginalFilename: Tolvarn2.exe\n"
              "ProductName: Tolvarn2 Application\n"
              "ProductVersion: 1.42.0.0\n");
}

}  // namespace
