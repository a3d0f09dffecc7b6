// Shortening a text so that it fits the control that shows it.
#pragma once

#include <functional>

#include "tolvarn2/platform/CWnd.h"

namespace tolvarn2 {

namespace platform {

// The text that compose makes of part, with part shortened in its middle by an ellipsis
// as far as needed for the whole to fit on one line of the control; compose(part) as it
// is when it fits, or when the control is gone.
CString FitOnOneLine(const CWnd& control, const CString& part, const std::function<CString(const CString&)>& compose);

}  // namespace platform

}  // namespace tolvarn2
