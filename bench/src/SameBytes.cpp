/*
 * Compares two files chunk by chunk and returns an empty string when they are equal, or else a
 * text saying where they first differ or what failed.
 */
#include "SameBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace bench {
namespace {

// Owns the descriptor and closes it on every return path. Copying is deleted because two owners
// would close it twice.
class Fd {
public:
    explicit Fd(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Fills buffer as far as the file goes; the count, or -1 on an error.
ssize_t ReadFull(int fd, std::vector<char>& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // A read may return less than asked before the end of the file; only 0 marks the end. Full
        // buffers keep both files at the same offset.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

std::string CompareFiles(const std::string& expected, const std::string& actual) {
    const Fd left(expected);
    const Fd right(actual);
    if (left.Get() < 0) return "cannot open " + expected + ": " + std::strerror(errno);
    if (right.Get() < 0) return "cannot open " + actual + ": " + std::strerror(errno);
    constexpr std::size_t kChunk = 4U << 20;
    std::vector<char> a(kChunk);
    std::vector<char> b(kChunk);
    unsigned long long offset = 0;
    for (;;) {
        const ssize_t gotA = ReadFull(left.Get(), a);
        const ssize_t gotB = ReadFull(right.Get(), b);
        if (gotA < 0 || gotB < 0) return "read error while comparing";
        const std::size_t common = static_cast<std::size_t>(std::min(gotA, gotB));
        if (std::memcmp(a.data(), b.data(), common) != 0) {
            std::size_t at = 0;
            while (a[at] == b[at]) ++at;
            return "differs at byte " + std::to_string(offset + at);
        }
        // One file ended first: sizes 10 and 7 with equal beginnings give "too short: ends at byte
        // 7".
        if (gotA != gotB) {
            return gotA > gotB ? "too short: ends at byte " + std::to_string(offset + common)
                               : "too long: more than " + std::to_string(offset + common) + " bytes";
        }
        // Both ended together. Files of exactly 4 MiB need a second pass to get here.
        if (gotA == 0) return {};
        offset += static_cast<unsigned long long>(gotA);
    }
}

}  // namespace bench
