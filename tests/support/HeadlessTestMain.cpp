/*
 * Runs all GoogleTest tests inside the application's start-up, so they find a live application
 * object. AfxWinMain calls InitInstance, which runs the tests and returns FALSE to skip the main
 * message loop, and ExitInstance then supplies the exit code.
 */
#include "HeadlessTestMain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tolvarn2/platform/CWinApp.h"

using namespace tolvarn2;

namespace headless {
namespace {

class TestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        m_result = RUN_ALL_TESTS();
        return FALSE;
    }
    int ExitInstance() override { return m_result; }

private:
    // Counts as failure until the tests have run.
    int m_result = 1;
};

TestApp theTestApp;

}  // namespace

int RunTestsInApplication(int argc, char** argv, void (*beforeStart)(), const char* platform) {
    testing::InitGoogleTest(&argc, argv);
    // Qt reads this when the application object is created, so it is set first.
    if (platform != nullptr) setenv("QT_QPA_PLATFORM", platform, 1);
    std::string runtimeDir = (std::filesystem::temp_directory_path() / "window-tests-XXXXXX").string();
    // mkdtemp replaces the X characters in place.
    if (mkdtemp(runtimeDir.data()) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    if (beforeStart != nullptr) beforeStart();
    const int result = AfxWinMain(argc, argv);
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
    return result;
}

}  // namespace headless
