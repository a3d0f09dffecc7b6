// The progress dialog's resources: template 124, its controls, and clip 126.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace progress {

inline constexpr UINT IDD_PROGRESS = 124;
inline constexpr UINT IDR_DOWNLOAD_CLIP = 126;  // of type "AVI"
inline constexpr const char* kClipResourceType = "AVI";

inline constexpr int IDC_ANIMATE = 1000;
inline constexpr int IDC_STATUS = 1001;
inline constexpr int IDC_FILE_FROM = 1002;
inline constexpr int IDC_PROGRESS = 1003;
inline constexpr int IDC_TIME_LEFT = 1004;
inline constexpr int IDC_TRANSFER_RATE = 1005;

// Registers the template, the clip and the strings once per process.
void RegisterProgressDialogResources();

}  // namespace progress

}  // namespace tolvarn2
