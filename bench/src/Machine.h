// What the results were measured on: the machine and the versions of the tools.
#pragma once

#include <string>
#include <vector>

namespace bench {

std::vector<std::string> DescribeMachine();
// The versions of the emulated link's programs: "VDE 2.3.2; nftables v1.0.6".
std::string LinkToolVersions();

// True when path lies on a tmpfs.
bool IsTmpfs(const std::string& path);

}  // namespace bench
