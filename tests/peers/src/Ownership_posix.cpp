/*
 * Changes the owner of a file or a whole tree, so that a server which drops root can still use it.
 * GiveToUser looks up the user, changes path itself and then everything below it, stopping at the
 * first failure; what was changed before that stays changed.
 */
#include "Ownership.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace peers {
namespace {

bool Chown(const std::string& path, uid_t uid, gid_t gid, std::string& error) {
    // lchown changes a symbolic link itself, so a link in the tree does not hand over the file it
    // points to.
    if (::lchown(path.c_str(), uid, gid) != 0) {
        error = "chown " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

bool GiveToUser(const std::string& path, const std::string& user, std::string& error) {
    if (!RunningAsRoot()) {
        return true;
    }
    const passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr) {
        error = "no system user " + user;
        return false;
    }
    // getpwnam returns storage that a later lookup may overwrite, so the ids are copied at once.
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    if (!Chown(path, uid, gid, error)) {
        return false;
    }
    std::error_code failed;
    if (!std::filesystem::is_directory(path, failed)) {
        return true;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(path, failed);
         !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
        if (!Chown(it->path().string(), uid, gid, error)) {
            return false;
        }
    }
    // A failed step also ends the loop, so this test tells a broken walk from a finished one.
    if (failed) {
        error = "walking " + path + ": " + failed.message();
        return false;
    }
    return true;
}

}  // namespace peers
