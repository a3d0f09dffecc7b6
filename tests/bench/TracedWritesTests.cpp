#include <gtest/gtest.h>

#include <string>

#include "TracedWrites.h"

namespace {

// What strace -f -y -s 0 -ttt writes for a program with a second thread that writes the
// file, into a temporary name and into a file with no name yet, while the first logs to
// stderr and a third writes a file of its own beside it.
constexpr const char* kTrace =
    "100 1000.000000 execve(\"/usr/bin/corvan\", [...], 0x7ffd /* 40 vars */) = 0\n"
    "100 1000.010000 write(2</dev/pts/0>, \"\"..., 40) = 40\n"
    "101 1000.100000 write(5</out/f.bin.incomplete-Ab12Cd>, \"\"..., 4096) = 4096\n"
    "101 1000.600000 write(5</out/f.bin.incomplete-Ab12Cd>, \"\"..., 4096 <unfinished ...>\n"
    "100 1000.600100 write(2</dev/pts/0>, \"\"..., 10) = 10\n"
    "101 1000.600200 <... write resumed>) = 4096\n"
    "101 1000.900000 write(5</out/f.bin.incomplete-Ab12Cd>, \"\"..., 4096) = -1 ENOSPC (No space left on device)\n"
    "101 1001.100000 pwrite64(5</out/f.bin.incomplete-Ab12Cd>, \"\"..., 2048, 8192) = 2048\n"
    "101 1001.150000 write(7</out/#4242>(deleted), \"\"..., 1000) = 1000\n"
    "102 1001.160000 write(8</out/#4343>(deleted), \"\"..., 100) = 100\n"
    "101 1001.200000 write(6</out/f.bin.aria2>, \"\"..., 100) = 100\n"
    "100 1001.250000 +++ exited with 0 +++\n";

TEST(TracedWrites, CountsTheTargetsWritesFromTheExecToTheExit) {
    const bench::TracedWrites writes = bench::ParseTrace(kTrace, "/out/f.bin", 4242);
    ASSERT_TRUE(writes.complete);
    EXPECT_DOUBLE_EQ(writes.wallSeconds, 1.25);
    EXPECT_EQ(writes.bytes, 4096u + 4096u + 2048u + 1000u);
    ASSERT_EQ(writes.samples.size(), 5u);
    EXPECT_EQ(writes.samples[0].bytes, 0u);
    EXPECT_NEAR(writes.samples[1].seconds, 0.1, 1e-6);
    // The unfinished write counts when it ends, with the bytes it returned.
    EXPECT_NEAR(writes.samples[2].seconds, 0.6002, 1e-6);
    EXPECT_EQ(writes.samples[2].bytes, 8192u);
    EXPECT_EQ(writes.samples[3].bytes, 10240u);
    EXPECT_EQ(writes.samples[4].bytes, 11240u);
}

TEST(TracedWrites, IsIncompleteWithoutTheExit) {
    const std::string cut = std::string(kTrace).substr(0, std::string(kTrace).rfind("100 "));
    EXPECT_FALSE(bench::ParseTrace(cut, "/out/f.bin", 4242).complete);
}

}  // namespace
