// The main of a test program with windows: a headless window system in a private runtime
// directory, then every test inside the application's start, where a program runs its
// dialogs.
#pragma once

namespace headless {

// beforeStart runs before the start settles the application's name from its title string.
int RunTestsInApplication(int argc, char** argv, void (*beforeStart)() = nullptr);

}  // namespace headless
