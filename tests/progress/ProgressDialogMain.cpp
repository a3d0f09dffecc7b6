/*
 * Passes the arguments on and returns the test run's exit code.
 */
#include "HeadlessTestMain.h"

int main(int argc, char** argv) { return headless::RunTestsInApplication(argc, argv); }
