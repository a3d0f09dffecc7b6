// Writes the program's generated pictures into a source tree:
//     tolvarn_resgen <source directory>
#include <cstdio>
#include <fstream>
#include <string>

#include "Pictures.h"

namespace {

// Replaces an existing file. Closing before the check matters, because buffered data may fail to
// reach the disk only then.
bool Write(const std::string& path, const resgen::Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) std::fprintf(stderr, "tolvarn_resgen: cannot write %s\n", path.c_str());
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvarn_resgen <source directory>\n");
        return 2;
    }
    const std::string root = argv[1];
    // Stops at the first file that fails; those written before it stay. The target directories
    // must exist, since opening a file does not create them.
    const bool written = Write(root + "/progress/res/download.avi", resgen::MakeDownloadClip()) &&
                         Write(root + "/app/res/tolvarn2.ico", resgen::MakeAppIcon()) &&
                         Write(root + "/app/res/tolvarn2.png", resgen::MakeAppIconPng(128)) &&
                         Write(root + "/app/res/tolvarn2-48.png", resgen::MakeAppIconPng(48)) &&
                         Write(root + "/app/res/tolvarn2.svg", resgen::MakeAppIconSvg());
    // A failed write gives 1, apart from the 2 for wrong arguments.
    return written ? 0 : 1;
}
