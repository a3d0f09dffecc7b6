/*
 * Describes the host in text by reading /proc/cpuinfo, asking the kernel and running each tool
 * with its version flag, with "unknown" standing in where the CPU or a tool yields no text.
 */
#include "Machine.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "peers/Process.h"

namespace bench {
namespace {

std::string CpuModel() {
    // A file that cannot be opened fails the first getline, so it ends in "unknown CPU" just as a
    // file without the line does.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            // The first processor's entry stands for them all; + 2 steps over the colon and the
            // space after it.
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// The first line a command prints, without what trails the version.
std::string FirstLine(std::vector<std::string> argv) {
    const peers::RunResult result = peers::Run(std::move(argv), std::chrono::seconds(10));
    const std::string line = result.output.substr(0, result.output.find('\n'));
    // "nftables v1.0.6 (name)" is cut to "nftables v1.0.6"; a line without " (" stays whole.
    return line.empty() ? "unknown"
                        : line.substr(0, line.find(" (") == std::string::npos ? line.size() : line.find(" ("));
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

}  // namespace

std::vector<std::string> DescribeMachine() {
    utsname system{};
    ::uname(&system);
    return {
        "Measured " + UtcNow() + " on " + CpuModel() + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) +
            " CPUs online, Linux " + system.release,
        "Tools: " + FirstLine({"curl", "--version"}) + "; " + FirstLine({"wget", "--version"}) + "; " +
            FirstLine({"aria2c", "--version"}) + "; " + FirstLine({"nginx", "-v"}),
    };
}

std::string LinkToolVersions() { return FirstLine({"vde_switch", "-v"}) + "; " + FirstLine({"nft", "--version"}); }

bool IsTmpfs(const std::string& path) {
    // The struct keyword is needed because statfs is also a function's name.
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

}  // namespace bench
