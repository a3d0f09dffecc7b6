// Known folders from Qt's reading of the XDG user directories.
#include <QDir>
#include <QStandardPaths>

#include "Window_qt.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/KnownFolders.h"

namespace tolvarn2 {

namespace platform {

CString GetDownloadsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A download into a folder that is not there fails, so a missing one is made, as the
    // desktop's own tools make the user's folders; where it cannot be, the home folder serves.
    if (!folder.isEmpty() && QDir().mkpath(folder)) return ui::FromQString(folder);
    return ui::FromQString(QDir::homePath());
}

}  // namespace platform

}  // namespace tolvarn2
