#pragma once

#include <sys/types.h>

namespace peers {

// Whether a process of the process group holds a TCP socket listening on the port. A
// connection that succeeds proves only that someone listens there; another test's server
// may have taken the port between FreePort and our server's bind. True when the sockets of
// the group cannot be read, so that a check we cannot make never blocks a start.
bool GroupListensOn(pid_t processGroup, int port);

}  // namespace peers
