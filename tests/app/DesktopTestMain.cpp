#include "DesktopTestMain.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

// AddressSanitizer's options for what libraries outside the project do, read at the start,
// so the program starts itself once more with them: libxkbcommon gives strndup a name
// without its terminating zero, which is allowed but which the strict string checks report;
// and on Wayland, Qt's platform plugin leaves libwayland-client's objects and a block of a
// plugin it unloads at the exit, which LeakSanitizer cannot tell from a leak of ours (the
// X11 and headless runs check ours).
void WithSanitizerOptionsForDesktopLibraries(char** argv) {
    const char* options = getenv("ASAN_OPTIONS");
    if (options == nullptr || getenv("TOLVARN_DESKTOP_OPTIONS_SET") != nullptr) return;
    std::string changed = std::string(options) + ":strict_string_checks=0";
#ifdef TOLVARN_TEST_ON_WAYLAND
    changed += ":detect_leaks=0";
#endif
    setenv("ASAN_OPTIONS", changed.c_str(), 1);
    setenv("TOLVARN_DESKTOP_OPTIONS_SET", "1", 1);
    execv("/proc/self/exe", argv);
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
        desktoptest::WithSanitizerOptionsForDesktopLibraries(argv);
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
