#include "DialogTesting.h"

int main(int argc, char** argv) { return dialogtest::RunDialogTests(argc, argv); }
