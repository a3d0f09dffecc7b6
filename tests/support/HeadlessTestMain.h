// The main of a test program with windows: a window system (headless unless told) in a private runtime
// directory, then every test inside the application's start, where a program runs its
// dialogs.
#pragma once

namespace headless {

// beforeStart runs before the start settles the application's name from its title string.
// platform: the Qt platform plugin; null leaves the choice to the environment, as a
// program started from a desktop session has it.
int RunTestsInApplication(int argc, char** argv, void (*beforeStart)() = nullptr, const char* platform = "offscreen");

}  // namespace headless
