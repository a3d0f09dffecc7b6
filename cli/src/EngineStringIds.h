// The numbers of the engine's own texts that corvan reports or shows itself; the texts
// stay in the engine's string table.
#pragma once

#include "platform/win32.h"

namespace cli {

inline constexpr UINT kDownloadErrorString = 110;
inline constexpr UINT kResponseErrorString = 112;
inline constexpr UINT kHttpStatusErrorString = 113;
inline constexpr UINT kAbortingTransferString = 132;

}  // namespace cli
