#include "HeadlessTestMain.h"
#include "app/AppResources.h"

// The application's resources come first, so the name is settled from its title string.
int main(int argc, char** argv) { return headless::RunTestsInApplication(argc, argv, &app::RegisterAppResources); }
