#include "DesktopTestMain.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "HeadlessTestMain.h"
#include "app/AppResources.h"

namespace desktoptest {
namespace {

std::unique_ptr<PrivateXDisplay> xDisplay;
std::unique_ptr<PrivateWaylandDisplay> waylandDisplay;

// Listing the tests needs no display.
bool OnlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

// The display's variables as a desktop session sets them; an empty value is unset.
template <class Display>
bool UseDisplay(const Display& display) {
    if (!display.Error().empty()) {
        std::fprintf(stderr, "%s\n", display.Error().c_str());
        return false;
    }
    for (const auto& [name, value] : display.Environment()) {
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    return true;
}

bool StartDisplay() {
#ifdef TOLVARN_TEST_ON_WAYLAND
    waylandDisplay = std::make_unique<PrivateWaylandDisplay>();
    return UseDisplay(*waylandDisplay);
#else
    xDisplay = std::make_unique<PrivateXDisplay>(TOLVARN_TEST_SCREEN);
    return UseDisplay(*xDisplay);
#endif
}

}  // namespace

const PrivateXDisplay* TestXDisplay() { return xDisplay.get(); }
const PrivateWaylandDisplay* TestWaylandDisplay() { return waylandDisplay.get(); }

}  // namespace desktoptest

int main(int argc, char** argv) {
    const bool listing = desktoptest::OnlyListing(argc, argv);
    if (!listing) {
        if (!desktoptest::StartDisplay()) return 1;
        // Qt chooses its platform plugin from the display variables, as in a session.
        unsetenv("QT_QPA_PLATFORM");
#ifdef TOLVARN_TEST_SCALE
        setenv("QT_SCALE_FACTOR", TOLVARN_TEST_SCALE, 1);
#endif
    }
    const int result =
        headless::RunTestsInApplication(argc, argv, &app::RegisterAppResources, listing ? "offscreen" : nullptr);
    desktoptest::xDisplay.reset();
    desktoptest::waylandDisplay.reset();
    return result;
}
