// What every section of the benchmark works with.
#pragma once

#include <cstdint>
#include <string>

#include "Tools.h"

namespace bench {

struct Workspace {
    Programs programs;
    std::string outputDir;  // on tmpfs, emptied after every run
    std::string logDir;     // each tool's messages, one file per tool
};

// A file nginx serves: its URL and its path in the docroot.
struct Served {
    std::string url;
    std::string path;
    std::uint64_t size = 0;
};

}  // namespace bench
