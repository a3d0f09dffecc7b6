// The desktop's dialog for choosing a file to open or to save into.
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Messages.h"

namespace tolvarn2 {

class CWnd;

// Flags of the dialog.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;  // a save dialog asks before an existing file is chosen

struct OPENFILENAME {
    DWORD Flags = 0;
    // The folder the dialog starts in; null or empty: the desktop's choice.
    LPCSTR lpstrInitialDir = nullptr;
};

class CFileDialog {
public:
    // openFileDialog FALSE: a save dialog. fileName: the file name proposed at the start.
    // parent: the window the dialog is centred on and stays above; null means the
    // application's main window.
    explicit CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
        DWORD flags = OFN_OVERWRITEPROMPT, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;

    // Runs the dialog modally: IDOK once a file was chosen, IDCANCEL otherwise.
    virtual INT_PTR DoModal();
    // The chosen file's full path; empty before a file was chosen.
    CString GetPathName() const { return m_pathName; }

    OPENFILENAME m_ofn;

private:
    bool m_open;
    CString m_defaultExtension;
    CString m_fileName;
    CWnd* m_parent;
    CString m_pathName;
};

}  // namespace tolvarn2
