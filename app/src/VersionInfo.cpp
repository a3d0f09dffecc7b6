/*
 * Holds the program's version record as one compile-time constant and formats it as labelled,
 * multi-line text.
 */
#include "app/VersionInfo.h"

namespace app {

const VersionInfo& TheVersionInfo() {
    // Static storage keeps the returned reference valid after the call.
    static constexpr VersionInfo info{
        {1, 42, 0, 0},
        {1, 42, 0, 0},
        "Tolvarn2 MFC Application",
        "1.42.0.0",
        "Tolvarn2",
        "Tolvarn2.exe",
        "Tolvarn2 Application",
        "1.42.0.0",
    };
    return info;
}

CString VersionText() {
    const VersionInfo& info = TheVersionInfo();
    CString text;
    // Arguments match the eight placeholders by position; the product name and version fill two
    // each.
    text.Format(
        "%s %s\n"
        "FileDescription: %s\n"
        "FileVersion: %s\n"
        "InternalName: %s\n"
        "OriginalFilename: %s\n"
        "ProductName: %s\n"
        "ProductVersion: %s\n",
        info.productName, info.productVersionText, info.fileDescription, info.fileVersionText, info.internalName,
        info.originalFilename, info.productName, info.productVersionText);
    return text;
}

}  // namespace app
