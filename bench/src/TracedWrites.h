// The writes of a run to its target, timed by strace rather than by sampling the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RateWindows.h"

namespace bench {

// The words that run a command under strace, which logs into traceFile, for every thread
// and child, each exec, each write with the path of its descriptor, and each exit.
std::vector<std::string> TracePrefix(const std::string& traceFile);

struct TracedWrites {
    bool complete = false;     // the trace shows the start of the program and its end
    double wallSeconds = 0.0;  // from its exec to the last exit: without strace's own start
    std::uint64_t bytes = 0;   // written to the target
    // {0, 0} at the exec, then the bytes written so far at the end of each write.
    std::vector<SizeSample> samples;
};

// The writes in a trace TracePrefix made to target, or to a file that becomes it: one named
// "TARGET.incomplete-XXXXXX", or one with no name yet (O_TMPFILE, shown as "FOLDER/#INODE")
// whose inode is the finished target's, targetInode.
TracedWrites ParseTrace(const std::string& trace, const std::string& target, unsigned long long targetInode);

}  // namespace bench
