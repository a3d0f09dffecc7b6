// Whether a process waits in connect.
#pragma once

#include <sys/types.h>

namespace bench {

// Whether the process has a TCP socket that is still connecting (SYN sent, no answer).
bool IsConnecting(pid_t pid);

}  // namespace bench
