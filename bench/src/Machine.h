// What the results were measured on: the machine and the versions of the tools.
#pragma once

#include <string>
#include <vector>

namespace bench {

std::vector<std::string> DescribeMachine();

// True when path lies on a tmpfs.
bool IsTmpfs(const std::string& path);

}  // namespace bench
