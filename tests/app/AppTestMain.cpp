#include "AppResources.h"
#include "DialogTesting.h"

// The application's resources come first, so the name is settled from its title string.
int main(int argc, char** argv) { return dialogtest::RunDialogTests(argc, argv, &app::RegisterAppResources); }
