/*
 * Finds listeners in two passes over /proc. The first collects the inodes of the sockets listening
 * on the port, the second walks the processes of the group and compares the sockets behind their
 * open descriptors with that set. The inode is the link between the two, since the kernel's socket
 * tables name no process. The first match ends the search with true.
 */
#include "Listeners.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace peers {
namespace {

// The kernel prints the socket state as two hex digits; 0A is 10, TCP_LISTEN.
constexpr const char* kListenState = "0A";

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, CloseDir>;

DirPtr OpenDir(const std::string& path) { return DirPtr(::opendir(path.c_str())); }

// Socket inodes listening on the port, from the kernel's tables for IPv4 and IPv6.
std::set<std::string> ListeningInodes(int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const std::size_t colon = local.rfind(':');
            // The local address is hex address, colon, hex port: 0100007F:1F90 is port 0x1F90, or
            // 8080.
            if (state != kListenState || colon == std::string::npos) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

// The process group of a process, from the fifth field of its stat line.
pid_t GroupOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t end = line.rfind(')');  // the command name may hold spaces
    if (end == std::string::npos) return -1;
    // Searching from the last ')' also copes with a ')' inside the name. In "42 (a b) S 1 40" the
    // rest is "S 1 40", so the group is 40.
    std::istringstream fields(line.substr(end + 1));
    std::string state;
    pid_t parent = -1, group = -1;
    fields >> state >> parent >> group;
    return group;
}

}  // namespace

bool GroupListensOn(pid_t processGroup, int port) {
    const std::set<std::string> inodes = ListeningInodes(port);
    if (inodes.empty()) return false;
    const DirPtr proc = OpenDir("/proc");
    if (!proc) return true;
    bool readAny = false;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string pid = entry->d_name;
        // Skips "." and ".." and the entries that are not processes. A process that has exited
        // since the directory was read has no stat line, so GroupOf gives -1 for it.
        if (pid.find_first_not_of("0123456789") != std::string::npos || GroupOf(pid) != processGroup) continue;
        const DirPtr fds = OpenDir("/proc/" + pid + "/fd");
        if (!fds) continue;
        readAny = true;
        while (const dirent* fd = ::readdir(fds.get())) {
            char target[64] = {};
            const std::string link = "/proc/" + pid + "/fd/" + fd->d_name;
            // readlink writes no terminating zero, so the returned length bounds the text.
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            // For "socket:[12345]", 14 characters long, the inode is the 14 - 9 = 5 characters
            // from position 8.
            const std::string text(target, static_cast<std::size_t>(length));
            // "socket:[inode]"
            if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)) != 0) return true;
        }
    }
    // With no descriptor directory of the group opened, nothing was checked and the answer is
    // true; after at least one was read, no match means false.
    return !readAny;
}

}  // namespace peers
