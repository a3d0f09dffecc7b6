// Writes corvan's bash completion script to the file named by the only argument.
#include <fstream>
#include <iostream>
#include <string>

#include "cli/Completion.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: corvan_completion FILE\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << cli::BashCompletionScript();
    out.close();
    return out ? 0 : 1;
}
