// tolvarn2: the settings dialog and its downloads.
#include <cstdio>
#include <cstring>

#include "app/AppResources.h"
#include "app/CTolvarn2App.h"
#include "app/VersionInfo.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/TerminationSignals.h"
#include "tolvarn2/progress/ProgressResources.h"

using namespace tolvarn2;

namespace {

// The one application object.
CTolvarn2App theApp;

constexpr const char* kUsage =
    "Usage: tolvarn2 [--version | --help]\n"
    "Opens the settings dialog; each Download runs one download with its progress.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(app::VersionText(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Anything else on the command line is a mistake, not an option for the window system.
    if (argc > 1) {
        const bool knownFirst = std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(stderr, "tolvarn2: unknown option '%s'\n%s", argv[knownFirst ? 2 : 1], kUsage);
        return 2;
    }
    // The application's name comes from the string table, so it must be in place first.
    app::RegisterAppResources();
    progress::RegisterProgressDialogResources();
    const int result = AfxWinMain(argc, argv);
    // Ended by a signal, after cancelling as the user would: the status says which.
    if (const int signal = platform::ReceivedTerminationSignal(); signal != 0) return 128 + signal;
    return result;
}
