// Known folders from Qt's reading of the XDG user directories.
#include <QStandardPaths>

#include "Window_qt.h"
#include "platform/KnownFolders.h"

namespace platform {

CString GetDownloadsFolder() {
    return ui::FromQString(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

}  // namespace platform
