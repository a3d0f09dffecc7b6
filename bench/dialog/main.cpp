// tolvarn_bench_dialog URL TARGET [READ_SIZE]: one download through the progress dialog,
// with no settings dialog around it, so the benchmark can time the dialog against corvan.
// Exit code 0 when the dialog ended with success. TARGET must not exist: no question is asked.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/progress/CCorvanDlg2.h"
#include "tolvarn2/progress/ProgressResources.h"

using namespace tolvarn2;

namespace {

struct Request {
    const char* url = nullptr;
    const char* target = nullptr;
    DWORD readSize = 0;  // 0: the engine's default
};

Request g_request;
INT_PTR g_result = IDCANCEL;

class BenchDialogApp : public CWinApp {
public:
    BenchDialogApp() : CWinApp("tolvarn_bench_dialog") {}

    BOOL InitInstance() override {
        CCorvanDlg2 dialog(nullptr);
        dialog.m_url = g_request.url;
        dialog.m_targetPath = g_request.target;
        dialog.m_connectionType = ConnectionType::Direct;
        dialog.m_promptOverwrite = false;
        if (g_request.readSize != 0) dialog.m_readBufferSize = g_request.readSize;
        m_pMainWnd = &dialog;
        g_result = dialog.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;
    }
};

BenchDialogApp theApp;

bool ParseSize(std::string_view text, DWORD& size) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc() && end == text.data() + text.size() && size != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && !ParseSize(argv[3], g_request.readSize))) {
        std::fputs("Usage: tolvarn_bench_dialog URL TARGET [READ_SIZE]\n", stderr);
        return 2;
    }
    g_request.url = argv[1];
    g_request.target = argv[2];
    progress::RegisterProgressDialogResources();
    // The window system sees only the program's name, never the download's arguments.
    int windowArgc = 1;
    AfxWinMain(windowArgc, argv);
    return g_result == IDOK ? 0 : 1;
}
