// The tests run where a program runs its dialogs: inside InitInstance, on a headless
// window system with a private runtime directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/AfxResources.h"
#include "platform/CWinApp.h"

namespace {

class TestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        m_result = RUN_ALL_TESTS();
        return FALSE;
    }
    int ExitInstance() override { return m_result; }

private:
    int m_result = 1;
};

TestApp theApp;

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtimeDir = (std::filesystem::temp_directory_path() / "ui-tests-XXXXXX").string();
    if (mkdtemp(runtimeDir.data()) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    // The name every message box shows, taken by the start from the title string.
    platform::RegisterStrings({{AFX_IDS_APP_TITLE, "Window Framework Tests"}});
    const int result = AfxWinMain(argc, argv);
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
    return result;
}
