#pragma once

#include <string>

namespace peers {

// The path of an executable: name itself when it has a '/', else the first match in PATH or
// the sbin folders (where servers live, which a test runner's PATH may lack); empty if none.
std::string FindExecutable(const std::string& name);

}  // namespace peers
