// Folders the desktop keeps for the user.
#pragma once

#include "tolvarn2/platform/CString.h"

namespace tolvarn2 {

namespace platform {

// The user's Downloads folder as the desktop names it (XDG_DOWNLOAD_DIR in the user's
// user-dirs.dirs), else ~/Downloads; made when it is missing. The home folder when it
// cannot be made.
CString GetDownloadsFolder();

}  // namespace platform

}  // namespace tolvarn2
