#include "HeadlessTestMain.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CWinApp.h"

using namespace tolvarn2;

namespace {

// The name every message box shows, taken by the start from the title string.
void RegisterTitle() { platform::RegisterStrings({{AFX_IDS_APP_TITLE, "Window Framework Tests"}}); }

}  // namespace

int main(int argc, char** argv) { return headless::RunTestsInApplication(argc, argv, &RegisterTitle); }
