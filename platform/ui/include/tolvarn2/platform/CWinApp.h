// The application object and the program's start: one global CWinApp-derived object,
// constructed during static initialisation, whose InitInstance the start runs.
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Messages.h"

namespace tolvarn2 {

class CWnd;

// The string resource that names the application when its object was given no name.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

class CWinApp {
public:
    // appName null: the name comes from string AFX_IDS_APP_TITLE, else the program's file name.
    explicit CWinApp(LPCSTR appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // FALSE ends the program at once (after ExitInstance); TRUE runs Run.
    virtual BOOL InitInstance() { return TRUE; }
    // The event loop, until the last window closes; returns ExitInstance's code.
    virtual int Run();
    // Returns the program's exit code.
    virtual int ExitInstance() { return 0; }

    // An icon group of the application (see LoadIcon in Icons.h); null when absent.
    HICON LoadIcon(UINT id) const;

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;  // set by the start at the latest

private:
    CString m_appName;
    friend int AfxWinMain(int argc, char** argv);
};

// The one application object; null before it is constructed and after it is destroyed.
CWinApp* AfxGetApp();
// The application's main window, or null.
CWnd* AfxGetMainWnd();

// The program's start, called by main: sets up the window system with the command line,
// settles the application's name, then runs InitInstance and, if it returns TRUE, Run.
// Returns the exit code; 1 when there is no application object. Without a usable window
// system (no display, one that cannot be reached, no platform plugin) it prints one line
// naming the cause and ends the process with status 1.
int AfxWinMain(int argc, char** argv);

}  // namespace tolvarn2
