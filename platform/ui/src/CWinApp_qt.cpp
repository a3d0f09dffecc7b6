// The application object and the program's start on a QApplication.
#include <QApplication>
#include <cerrno>

#include "platform/AfxResources.h"
#include "platform/CWinApp.h"
#include "platform/Icons.h"

namespace {
CWinApp* theApp = nullptr;
}

CWinApp::CWinApp(LPCSTR appName) {
    if (appName != nullptr) {
        m_appName = appName;
        m_pszAppName = m_appName;
    }
    theApp = this;
}

CWinApp::~CWinApp() {
    if (theApp == this) theApp = nullptr;
}

int CWinApp::Run() {
    QApplication::exec();
    return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const {
    const LPCSTR name = MAKEINTRESOURCE(static_cast<WORD>(id));
    return ::LoadIcon(AfxFindResourceHandle(name, MAKEINTRESOURCE(RT_GROUP_ICON_ID)), name);
}

CWinApp* AfxGetApp() { return theApp; }

CWnd* AfxGetMainWnd() { return theApp != nullptr ? theApp->m_pMainWnd : nullptr; }

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = theApp;
    if (app == nullptr) return 1;
    QApplication qtApp(argc, argv);
    // The desktop entry is named after the program, so the window system finds its icon.
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(program_invocation_short_name));

    if (app->m_pszAppName == nullptr) {
        CString title;
        app->m_appName = title.LoadString(AFX_IDS_APP_TITLE) ? title : CString(program_invocation_short_name);
        app->m_pszAppName = app->m_appName;
    }
    platform::SetAppName(app->m_pszAppName);

    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
