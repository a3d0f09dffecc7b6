// The application object and the program's start on a QApplication.
#include <unistd.h>

#include <QApplication>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>

#include "Window_qt.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace {

CWinApp* theApp = nullptr;

// Qt's first complaint about the window system while the application starts.
QString platformTrouble;

// The one line that names why no window can open, from Qt's first complaint.
QString CauseOfNoWindowSystem() {
    static const QRegularExpression noConnection(QStringLiteral("could not connect to display ?(.*)$"));
    static const QRegularExpression noPlugin(QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    if (const QRegularExpressionMatch m = noConnection.match(platformTrouble); m.hasMatch()) {
        return m.captured(1).isEmpty() ? QStringLiteral("no display to open a window on: DISPLAY is not set")
                                       : QStringLiteral("cannot connect to the display ") + m.captured(1);
    }
    if (const QRegularExpressionMatch m = noPlugin.match(platformTrouble); m.hasMatch()) {
        return QStringLiteral("the Qt platform plugin \"") + m.captured(1) + QStringLiteral("\" is not installed");
    }
    return platformTrouble.isEmpty() ? QStringLiteral("no window system could be started") : platformTrouble;
}

// Qt ends a start without a usable window system with an abort and advice meant for a
// broken installation; a desktop program says in one line what is missing and exits 1.
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool fromPlatform = context.category != nullptr && qstrncmp(context.category, "qt.qpa", 6) == 0;
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(CauseOfNoWindowSystem()));
        std::fflush(stderr);
        _exit(1);
    }
    if (fromPlatform) {
        if (platformTrouble.isEmpty() && type != QtDebugMsg && type != QtInfoMsg) platformTrouble = message;
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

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
    return tolvarn2::LoadIcon(AfxFindResourceHandle(name, MAKEINTRESOURCE(RT_GROUP_ICON_ID)), name);
}

CWinApp* AfxGetApp() { return theApp; }

CWnd* AfxGetMainWnd() { return theApp != nullptr ? theApp->m_pMainWnd : nullptr; }

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = theApp;
    if (app == nullptr) return 1;
    const QtMessageHandler previous = qInstallMessageHandler(&StartMessages);
    QApplication qtApp(argc, argv);
    qInstallMessageHandler(previous);
    platform::ui::StartCallQueue(&qtApp);
    if (!platformTrouble.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(platformTrouble));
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

}  // namespace tolvarn2
