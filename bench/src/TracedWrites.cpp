#include "TracedWrites.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace bench {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool IsWrite(const std::string& name) {
    return name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev";
}

// The path -y prints after the descriptor: "write(5</dev/shm/x>, ..." gives /dev/shm/x, and
// "write(5</dev/shm/#12>(deleted), ..." /dev/shm/#12.
std::string DescriptorPath(const std::string& call) {
    const std::size_t open = call.find('<');
    const std::size_t close = call.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return {};
    return call.substr(open + 1, close - open - 1);
}

// The call's result after its last ") = "; -1 when it has none or failed.
long long Result(const std::string& call) {
    const std::size_t equals = call.rfind(") = ");
    if (equals == std::string::npos) return -1;
    return std::strtoll(call.c_str() + equals + 4, nullptr, 10);
}

}  // namespace

std::vector<std::string> TracePrefix(const std::string& traceFile) {
    // The filter keeps the untraced calls at full speed; -s 0 leaves the data out.
    return {"strace", "-f", "--seccomp-bpf", "-y", "-s", "0", "-ttt", "-e",
        "trace=execve,write,pwrite64,writev,pwritev", "-o", traceFile, "--"};
}

TracedWrites ParseTrace(const std::string& trace, const std::string& target, unsigned long long targetInode) {
    TracedWrites result;
    const std::string unnamed = target.substr(0, target.rfind('/') + 1) + "#" + std::to_string(targetInode);
    const auto isTarget = [&](const std::string& path) {
        return path == target || path == unnamed || StartsWith(path, target + ".incomplete-");
    };
    bool started = false;
    bool ended = false;
    double start = 0.0;
    double end = 0.0;
    std::map<long, bool> pendingToTarget;  // a thread's write strace showed unfinished
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long pid = 0;
        double at = 0.0;
        if (!(words >> pid >> at)) continue;
        std::string call;
        std::getline(words >> std::ws, call);
        if (StartsWith(call, "execve(")) {
            if (!started && Result(call) == 0) {
                started = true;
                start = at;
            }
            continue;
        }
        if (StartsWith(call, "+++ exited with") || StartsWith(call, "+++ killed by")) {
            ended = true;
            end = at;
            continue;
        }
        bool toTarget = false;
        if (StartsWith(call, "<... ")) {
            const auto pending = pendingToTarget.find(pid);
            if (pending == pendingToTarget.end()) continue;
            toTarget = pending->second;
            pendingToTarget.erase(pending);
        } else {
            const std::size_t paren = call.find('(');
            if (paren == std::string::npos || !IsWrite(call.substr(0, paren))) continue;
            toTarget = isTarget(DescriptorPath(call));
            if (call.find("<unfinished ...>") != std::string::npos) {
                pendingToTarget[pid] = toTarget;
                continue;
            }
        }
        const long long written = Result(call);
        if (!toTarget || written <= 0 || !started) continue;
        result.bytes += static_cast<std::uint64_t>(written);
        result.samples.push_back({at - start, result.bytes});
    }
    result.complete = started && ended;
    result.wallSeconds = result.complete ? end - start : 0.0;
    if (started) result.samples.insert(result.samples.begin(), SizeSample{0.0, 0});
    return result;
}

}  // namespace bench
