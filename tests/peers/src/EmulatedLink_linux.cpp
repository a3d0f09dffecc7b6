/*
 * Builds a link with delay and loss between two network namespaces, joined by a third that holds
 * the delay line. Frames run from the server's eth0 through vs, bridge bs and tap ta into
 * vde_switch, then through wirefilter to tap tb, bridge bc, vc and the client's eth0, and back the
 * same way. The constructor builds the devices, starts the two programs, proves that packets cross
 * and only then adds the loss, stopping at the first failure. Namespace paths are also kept in
 * g_slots, so that ForgetAllNamespaces can reach them without the objects.
 */
#include "peers/EmulatedLink.h"

#include "Executables.h"
#include "NetworkNamespace.h"
#include "Startup.h"
#include "TextFiles.h"
#include "UniqueFd.h"
#include "peers/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace peers {
namespace {

// Names look like tolvarn-link-1234-0-server, with the process id right after the prefix.
// RemoveAbandoned parses it there, so the two must change together.
constexpr const char* kPrefix = "tolvarn-link-";
// Fixed addresses, because Build writes them into permanent neighbour entries. Links can share
// them, as each has namespaces of its own.
constexpr const char* kServerMac = "02:00:0a:4d:00:01";
constexpr const char* kClientMac = "02:00:0a:4d:00:02";
constexpr const char* kLossTable = "tolvarn_loss";
constexpr auto kCommandTimeout = std::chrono::seconds(10);
constexpr auto kStartTimeout = std::chrono::seconds(10);
// A port nobody listens on: a refused connect proves that packets cross both ways.
constexpr int kClosedPort = 9;

// The namespaces of the live links, for ForgetAllNamespaces in a signal handler.
struct Slot {
    // Claimed by compare-exchange in the constructor and given back by the destructor after the
    // paths are cleared.
    std::atomic<bool> used{false};
    // Plain arrays, so that a signal handler can read them without allocating or locking. An empty
    // string marks an entry not filled in yet. A path such as
    // /run/netns/tolvarn-link-4194304-0-server takes 40 characters, well within 64.
    std::array<std::array<char, 64>, 3> paths{};
};
std::array<Slot, 16> g_slots;

// A named namespace is a mount on a file, so it is unmounted before the file is unlinked.
// MNT_DETACH works even while it is in use. Failures are ignored, so a path whose namespace was
// never created does no harm.
void RemoveNamespace(const char* path) {
    ::umount2(path, MNT_DETACH);
    ::unlink(path);
}

std::string NamespacePath(const std::string& name) { return "/run/netns/" + name; }

// Links whose process has died (killed, say, before its destructor could run) are removed.
void RemoveAbandoned() {
    DIR* dir = ::opendir("/run/netns");
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        // strtol stops at the next dash, so tolvarn-link-1234-0-server gives 1234.
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        // Signal 0 only probes. ESRCH alone proves that the process is gone; EPERM would mean that
        // it lives under another user. The pid > 0 test matters because kill(0, ...) addresses the
        // caller's own group.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            abandoned.push_back(name);
        }
    }
    ::closedir(dir);
    // Removal waits until the directory has been read, so that the listing does not change
    // underneath readdir.
    for (const std::string& name : abandoned) {
        RemoveNamespace(NamespacePath(name).c_str());
    }
}

// ip looks the program up in PATH alone, which may lack the sbin folders nft and nginx live in.
std::vector<std::string> InNamespace(const std::string& name, const std::vector<std::string>& argv) {
    // Index 4 is the first word after the four put in here, the program itself. If it is not found
    // the bare name stays, and the command's own failure reports it.
    std::vector<std::string> full{"ip", "netns", "exec", name};
    full.insert(full.end(), argv.begin(), argv.end());
    if (!argv.empty()) {
        if (std::string found = FindExecutable(argv.front()); !found.empty()) {
            full[4] = std::move(found);
        }
    }
    return full;
}

// Whether this thread may make a network namespace: a container may forbid it even to root.
bool CanMakeNamespaces(std::string& why) {
    bool made = false;
    // unshare moves only the calling thread, so a short-lived thread tries it and the caller stays
    // in its own namespace. The trial namespace disappears with the thread, and join makes the
    // captured results ready to read.
    std::thread([&] {
        made = ::unshare(CLONE_NEWNET) == 0;
        if (!made) {
            why = std::string("cannot make a network namespace: ") + std::strerror(errno);
        }
    }).join();
    return made;
}

std::string LossRules(int perMille) {
    // Declaring the table first makes the delete succeed whether or not it existed.
    std::string rules = std::string("table inet ") + kLossTable + "\ndelete table inet " + kLossTable + "\n";
    // numgen yields 0 to 999, so 20 per mille drops the values 0 to 19, or 2 percent, and 1000
    // drops everything. With 0 no table is made. Matching eth0 leaves loopback traffic alone.
    if (perMille > 0) {
        rules += std::string("table inet ") + kLossTable +
                 " {\n"
                 "  chain input {\n"
                 "    type filter hook input priority -300; policy accept;\n"
                 "    iifname \"eth0\" numgen random mod 1000 < " +
                 std::to_string(perMille) +
                 " counter drop\n"
                 "  }\n"
                 "}\n";
    }
    return rules;
}

}  // namespace

// Returns the first reason why a link cannot be made, or an empty string if it can. The namespace
// trial comes last, after the simpler checks.
std::string EmulatedLink::Unavailable() {
    if (::geteuid() != 0) {
        return "not root: network namespaces and tap devices need it";
    }
    for (const char* program : {"ip", "sysctl", "nft", "vde_switch", "wirefilter"}) {
        if (FindExecutable(program).empty()) {
            return std::string(program) + " is not installed";
        }
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
        return std::string("/dev/net/tun: ") + std::strerror(errno);
    }
    if (::access(TOLVARN_LINK_BUFFERS, R_OK) != 0) {
        return std::string(TOLVARN_LINK_BUFFERS) + " is not built";
    }
    std::string why;
    return CanMakeNamespaces(why) ? std::string() : why;
}

EmulatedLink::EmulatedLink(LinkShape shape) {
    if (const std::string why = Unavailable(); !why.empty()) {
        Fail(why);
        return;
    }
    if (!m_dir.Ok()) {
        Fail(m_dir.Error());
        return;
    }
    RemoveAbandoned();
    static std::atomic<int> serial{0};
    // The process id separates concurrent processes, and the serial separates links within one.
    const std::string base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    m_server = base + "-server";
    m_client = base + "-client";
    m_middle = base + "-line";
    for (std::size_t i = 0; i < g_slots.size() && m_slot < 0; ++i) {
        // Reset for each slot, because a failed exchange overwrites expected with true.
        bool expected = false;
        if (g_slots[i].used.compare_exchange_strong(expected, true)) {
            m_slot = static_cast<int>(i);
        }
    }
    if (m_slot < 0) {
        Fail("too many links at once");
        return;
    }
    // The paths are stored before Build creates anything, so that a signal in the middle of it
    // still finds the namespaces made so far.
    Slot& slot = g_slots[static_cast<std::size_t>(m_slot)];
    const std::string* names[] = {&m_server, &m_client, &m_middle};
    for (std::size_t i = 0; i < slot.paths.size(); ++i) {
        std::snprintf(slot.paths[i].data(), slot.paths[i].size(), "%s", NamespacePath(*names[i]).c_str());
    }
    // Loss comes last, since at 1000 per mille the probe in WaitForPath could never succeed.
    if (Build(shape) && StartDelayLine(shape.oneWayDelayMs) && WaitForPath()) {
        SetLoss(shape.lossPerMille);
    }
}

EmulatedLink::~EmulatedLink() {
    // The programs end first, so that nothing holds the namespaces once they are unmounted.
    if (m_consoleWriter >= 0) {
        ::close(m_consoleWriter);
    }
    m_filter.reset();
    m_switch.reset();
    // Without a slot the constructor stopped before creating any namespace, so there is nothing to
    // remove.
    if (m_slot >= 0) {
        Slot& slot = g_slots[static_cast<std::size_t>(m_slot)];
        for (const std::string& name : {m_server, m_client, m_middle}) {
            RemoveNamespace(NamespacePath(name).c_str());
        }
        // Cleared before the slot is released. In the other order a new link could claim it and
        // have its fresh paths wiped.
        slot.paths = {};
        slot.used = false;
    }
}

// Removes the names of every live link but leaves slots and programs as they are. The destructors
// may still run later, and their repeated removal then simply fails.
void EmulatedLink::ForgetAllNamespaces() {
    for (Slot& slot : g_slots) {
        if (!slot.used) {
            continue;
        }
        for (const auto& path : slot.paths) {
            if (path[0] != '\0') {
                RemoveNamespace(path.data());
            }
        }
    }
}

std::vector<std::string> EmulatedLink::InServer(const std::vector<std::string>& argv) const {
    return InNamespace(m_server, argv);
}

std::vector<std::string> EmulatedLink::InClient(const std::vector<std::string>& argv) const {
    return InNamespace(m_client, argv);
}

// Keeps the first error, since later ones are often its consequences.
void EmulatedLink::Fail(std::string error) {
    if (m_error.empty()) {
        m_error = std::move(error);
    }
}

// Failing partway leaves the namespaces made so far in place; the destructor removes them.
bool EmulatedLink::Build(const LinkShape& shape) {
    if (shape.oneWayDelayMs < 0 || shape.lossPerMille < 0 || shape.lossPerMille > 1000) {
        Fail("a link needs a delay of 0 ms or more and a loss of 0 to 1000 per mille");
        return false;
    }
    const std::string& s = m_server;
    const std::string& c = m_client;
    const std::string& m = m_middle;
    const std::string server = std::string(kServerAddress) + "/24";
    const std::string client = std::string(kClientAddress) + "/24";
    // The order matters: namespaces before the veth pairs that reach into them, bridges and taps
    // before the ports are attached, and eth0 before its address and neighbour entry. Both ends
    // can be called eth0 because each lies in its own namespace. A forward delay of 0 lets the
    // bridge ports pass frames without the usual waiting time.
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "netns", "add", s},
        {"ip", "netns", "add", c},
        {"ip", "netns", "add", m},
        // Router solicitations and neighbour discovery would cross the line in its first seconds.
        InNamespace(s, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}),
        InNamespace(c, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}),
        InNamespace(m, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}),
        // The switch and the filter pass frames as unix datagrams; the default queue of 10
        // drops them in bursts.
        InNamespace(m, {"sysctl", "-qw", "net.unix.max_dgram_qlen=4096"}),
        {"ip", "-n", s, "link", "set", "lo", "up"},
        {"ip", "-n", c, "link", "set", "lo", "up"},
        {"ip", "-n", m, "link", "add", "vs", "type", "veth", "peer", "name", "eth0", "netns", s},
        {"ip", "-n", m, "link", "add", "vc", "type", "veth", "peer", "name", "eth0", "netns", c},
        {"ip", "-n", m, "link", "add", "bs", "type", "bridge", "forward_delay", "0"},
        {"ip", "-n", m, "link", "add", "bc", "type", "bridge", "forward_delay", "0"},
        {"ip", "-n", m, "tuntap", "add", "dev", "ta", "mode", "tap"},
        {"ip", "-n", m, "tuntap", "add", "dev", "tb", "mode", "tap"},
        {"ip", "-n", m, "link", "set", "ta", "txqueuelen", "10000", "master", "bs", "up"},
        {"ip", "-n", m, "link", "set", "tb", "txqueuelen", "10000", "master", "bc", "up"},
        {"ip", "-n", m, "link", "set", "vs", "master", "bs", "up"},
        {"ip", "-n", m, "link", "set", "vc", "master", "bc", "up"},
        {"ip", "-n", m, "link", "set", "bs", "up"},
        {"ip", "-n", m, "link", "set", "bc", "up"},
        {"ip", "-n", s, "link", "set", "eth0", "address", kServerMac, "up"},
        {"ip", "-n", c, "link", "set", "eth0", "address", kClientMac, "up"},
        {"ip", "-n", s, "addr", "add", server, "dev", "eth0"},
        {"ip", "-n", c, "addr", "add", client, "dev", "eth0"},
        // No ARP exchange has to cross the line before the first connection.
        {"ip", "-n", s, "neigh", "replace", kClientAddress, "lladdr", kClientMac, "dev", "eth0", "nud", "permanent"},
        {"ip", "-n", c, "neigh", "replace", kServerAddress, "lladdr", kServerMac, "dev", "eth0", "nud", "permanent"},
    };
    for (const auto& command : commands) {
        const RunResult result = Run(command, kCommandTimeout);
        if (result.exitCode != 0) {
            std::string text;
            for (const std::string& word : command) {
                text += word + " ";
            }
            Fail(text + "failed (" + std::to_string(result.exitCode) + "): " + result.output);
            return false;
        }
    }
    return true;
}

// Starts vde_switch on ta, then wirefilter between the switch and tb. The switch has to be ready
// first, because wirefilter connects to its socket.
bool EmulatedLink::StartDelayLine(int oneWayDelayMs) {
    // Both programs read commands from their standard input and end at its end: a pipe that
    // we hold open until the destructor.
    int console[2];
    if (::pipe2(console, O_CLOEXEC) != 0) {
        Fail(std::string("pipe: ") + std::strerror(errno));
        return false;
    }
    // Our copy of the read end closes when this function returns; the children keep theirs as
    // standard input.
    const UniqueFd reader(console[0]);
    // The write end is close-on-exec, so no child holds it open and closing it in the destructor
    // really ends the input of both.
    m_consoleWriter = console[1];
    const UniqueFd log(::open(m_dir.File("line.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const std::string sockets = m_dir.File("switch");
    // Passed through env inside the namespace, so that only the final program loads the library
    // and ip does not.
    const std::string preload = std::string("LD_PRELOAD=") + TOLVARN_LINK_BUFFERS;
    ChildLaunch launch;
    launch.stdinFd = reader.Get();
    launch.stdoutFd = log.Get();
    launch.stderrFd = log.Get();
    launch.argv = InNamespace(m_middle, {"env", preload, "vde_switch", "--hub", "--tap", "ta", "--sock", sockets});
    m_switch = std::make_unique<ChildProcess>(launch);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    struct stat info {};
    // Waits for the switch's control socket to appear, and gives up early if the program has
    // ended.
    while (m_switch->Ok() && !m_switch->Wait(std::chrono::milliseconds(0)) &&
           ::stat((sockets + "/ctl").c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline) {
        PollPause();
    }
    // The loop can end for several reasons, so the state is tested again rather than inferred.
    if (!m_switch->Ok() || m_switch->Exit() || ::stat((sockets + "/ctl").c_str(), &info) != 0) {
        Fail("vde_switch did not start: " + m_switch->Error() + LogTail(m_dir.File("line.log")));
        return false;
    }
    // A delay without a direction applies both ways, so 20 adds 40 ms to a round trip. The streams
    // set up for the switch are reused.
    launch.argv = InNamespace(
        m_middle, {"env", preload, "wirefilter", "-v", sockets + ":tap://tb", "-d", std::to_string(oneWayDelayMs)});
    m_filter = std::make_unique<ChildProcess>(launch);
    // This catches only a failed exec. If wirefilter ends later, WaitForPath finds that nothing
    // crosses.
    if (!m_filter->Ok()) {
        Fail("wirefilter did not start: " + m_filter->Error());
        return false;
    }
    return true;
}

// Connects from the client's namespace until the server's address refuses, as a refusal takes one
// packet there and one back. A timeout proves nothing and is tried again until the deadline.
bool EmulatedLink::WaitForPath() {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool crossed = false;
    std::string error;
    const bool entered = InNetworkNamespace(
        m_client,
        [&] {
            while (!crossed && std::chrono::steady_clock::now() < deadline) {
                crossed = TryConnect(kServerAddress, kClosedPort, std::chrono::seconds(1)) == ConnectOutcome::Refused;
                if (!crossed) {
                    PollPause();
                }
            }
        },
        error);
    // Not having entered the namespace is reported apart from a silent link, because the probe
    // then never ran.
    if (!entered) {
        Fail(error);
        return false;
    }
    if (!crossed) {
        Fail("no packet crossed the link in time: " + LogTail(m_dir.File("line.log")));
    }
    return crossed;
}

// Can be called again on a live link, since the rules replace the earlier table. Each end drops
// what it receives, so both directions lose packets independently. If the client's step fails, the
// server already has the new rate.
bool EmulatedLink::SetLoss(int perMille) {
    const std::string rules = m_dir.File("loss.nft");
    if (!WriteTextFile(rules, LossRules(perMille))) {
        Fail("cannot write " + rules);
        return false;
    }
    for (const std::string& end : {m_server, m_client}) {
        const RunResult result = Run(InNamespace(end, {"nft", "-f", rules}), kCommandTimeout);
        if (result.exitCode != 0) {
            Fail("nft in " + end + " failed (" + std::to_string(result.exitCode) + "): " + result.output);
            return false;
        }
    }
    return true;
}

}  // namespace peers
