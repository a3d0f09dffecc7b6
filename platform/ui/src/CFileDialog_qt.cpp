// The file dialog on Qt's: the desktop's own where its platform theme offers one, else
// Qt's widget dialog.
#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "Window_qt.h"
#include "tolvarn2/platform/CFileDialog.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

using platform::ui::FromQString;
using platform::ui::ToQString;

// Null strings are stored as empty ones, which DoModal takes as not given.
CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags, CWnd* parent)
    : m_open(openFileDialog != FALSE),
      m_defaultExtension(defaultExtension != nullptr ? defaultExtension : ""),
      m_fileName(fileName != nullptr ? fileName : ""),
      m_parent(parent) {
    m_ofn.Flags = flags;
}

INT_PTR CFileDialog::DoModal() {
    // A dialog that cannot be shown gives IDCANCEL, so the caller sees the same result as when the
    // user cancels.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || !platform::ui::OnUiThreadNow())
        return IDCANCEL;
    QFileDialog dialog(platform::ui::OwnerWidget(nullptr, m_parent));
    dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(m_open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!m_defaultExtension.IsEmpty()) dialog.setDefaultSuffix(ToQString(m_defaultExtension));
    // Qt asks before overwriting unless told not to, so the option is set just when a save dialog
    // lacks OFN_OVERWRITEPROMPT.
    if (!m_open && (m_ofn.Flags & OFN_OVERWRITEPROMPT) == 0) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (m_ofn.lpstrInitialDir != nullptr && *m_ofn.lpstrInitialDir != '\0') {
        dialog.setDirectory(ToQString(m_ofn.lpstrInitialDir));
    }
    // Comes after setDirectory because a name without a path is taken relative to the dialog's
    // directory, while a full path moves the dialog to its own.
    if (!m_fileName.IsEmpty()) dialog.selectFile(ToQString(m_fileName));
    // On cancel m_pathName keeps its former value; it is written after acceptance alone.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    m_pathName = FromQString(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
    return IDOK;
}

}  // namespace tolvarn2
