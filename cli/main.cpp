/*
 * Passes the arguments to RunCorvan and returns its status as exit code.
 */
#include "cli/Corvan.h"

int main(int argc, char** argv) { return static_cast<int>(cli::RunCorvan(argc, argv)); }
