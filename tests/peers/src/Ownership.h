#pragma once

#include <string>

namespace peers {

// Whether the test process runs as root, in which case servers drop to their own users.
bool RunningAsRoot();

// Hands path, and everything under it, to the system user (and that user's primary group).
// Only root can; for anyone else it does nothing and succeeds, since the servers then run
// as the test's own user. False with error set if it fails.
bool GiveToUser(const std::string& path, const std::string& user, std::string& error);

}  // namespace peers
