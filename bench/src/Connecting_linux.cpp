/*
 * Tells whether a process is waiting in a TCP connect by matching the socket inodes among its open
 * descriptors with the kernel's table of TCP sockets.
 */
#include "Connecting.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace bench {
namespace {

// Empty when the descriptor directory cannot be opened, for instance because the process has
// ended.
std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return inodes;
    while (const dirent* entry = ::readdir(listing)) {
        char target[128] = {};
        const std::string link = dir + "/" + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // Passes over the entries that are not links, "." and "..", and descriptors closed since
        // the listing.
        if (length <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(length));
        // For "socket:[12345]", 14 characters long, this takes 5 characters from index 8: "12345".
        if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(listing);
    return inodes;
}

}  // namespace

bool IsConnecting(pid_t pid) {
    const std::set<std::string> inodes = SocketInodes(pid);
    if (inodes.empty()) return false;
    // This table lists IPv4 sockets only.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    constexpr const char* kSynSent = "02";
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The inode is the tenth field; the earlier ones are read only to get past them.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == kSynSent && inodes.count(inode) != 0) return true;
    }
    return false;
}

}  // namespace bench
