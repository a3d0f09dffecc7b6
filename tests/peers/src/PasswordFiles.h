#pragma once

#include <string>

namespace peers {

// An htpasswd file with one user (hashed by the htpasswd tool).
bool WriteHtpasswd(const std::string& path, const std::string& user, const std::string& password, std::string& error);
// A digest password file with one line user:realm:MD5(user:realm:password), RFC 7616's HA1.
bool WriteHtdigest(const std::string& path, const std::string& user, const std::string& realm,
    const std::string& password, std::string& error);

}  // namespace peers
