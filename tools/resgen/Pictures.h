// Our own pictures: the application's icon and the progress dialog's animation clip.
#pragma once

#include "Formats.h"

namespace resgen {

// Icon group: 32x32 and 16x16 in 16 colours, then 16x16 and 32x32 in 256 colours.
Bytes MakeAppIcon();
// The same picture, size x size with smooth edges, for the desktop entry.
Bytes MakeAppIconPng(int size);
// The same picture as scalable vector graphics.
Bytes MakeAppIconSvg();
// 272 x 60, 31 frames at 15 per second: a page flying from one folder into another.
Bytes MakeDownloadClip();

// Where the picture of the clip is, for checking a decoded frame.
inline constexpr int kClipWidth = 272;
inline constexpr int kClipHeight = 60;
inline constexpr int kClipFrames = 31;
inline constexpr Rgba kClipBackground{192, 192, 192, 255};
inline constexpr Rgba kClipFolder{255, 204, 51, 255};
// A pixel inside the front of the left folder, the same in every frame.
inline constexpr int kLeftFolderX = 40;
inline constexpr int kLeftFolderY = 48;

}  // namespace resgen
