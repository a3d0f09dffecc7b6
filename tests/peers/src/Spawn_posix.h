#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "peers/Process.h"

namespace peers {

struct SpawnResult {
    pid_t pid = -1;
    std::string error;
};

// Starts argv with extraEnv added, stdin from /dev/null and stdout/stderr to outFd, in its
// own process group, killed by the kernel when the test process dies.
SpawnResult Spawn(const std::vector<std::string>& argv, const Environment& extraEnv, int outFd);

}  // namespace peers
