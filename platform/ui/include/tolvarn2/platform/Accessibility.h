// What screen readers say for a control whose own text says too little ("...").
#pragma once

#include "tolvarn2/platform/CWnd.h"

namespace tolvarn2 {

namespace platform {

// Gives the control the name assistive technologies read for it instead of its text.
void SetAccessibleName(CWnd& control, LPCSTR name);

}  // namespace platform

}  // namespace tolvarn2
