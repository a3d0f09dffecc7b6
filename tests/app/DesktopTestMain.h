// The main of a test program that runs its dialogs on a real display server of its own:
// a private X server with openbox, or a private headless Wayland compositor, as the
// program is built for.
#pragma once

#include "PrivateDisplays.h"

namespace desktoptest {

// The display the tests run on; null in a program built for the other kind.
const PrivateXDisplay* TestXDisplay();
const PrivateWaylandDisplay* TestWaylandDisplay();

}  // namespace desktoptest
