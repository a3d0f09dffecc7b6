// The executable's version information, shown by `tolvarn2 --version`.
#pragma once

#include <array>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace app {

struct VersionInfo {
    std::array<WORD, 4> fileVersion;
    std::array<WORD, 4> productVersion;
    const char* fileDescription;
    const char* fileVersionText;
    const char* internalName;
    const char* originalFilename;
    const char* productName;
    const char* productVersionText;
};

const VersionInfo& TheVersionInfo();

// The product and its version on the first line, then every string of the block.
CString VersionText();

}  // namespace app
