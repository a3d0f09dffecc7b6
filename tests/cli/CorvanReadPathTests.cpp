// Where a body's bytes go between libcurl and the file, as TOLVARN_TRACE tells it: straight
// into the reader's buffer at every read size that a libcurl piece fits, once the first read
// is under way, and no wait on the socket once the last bytes are in, with and without TLS.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using clitest::Outcome;
using clitest::RunCorvan;

// 4 MiB plus a piece of libcurl's and a byte: several chunks, and an end that no read
// size here meets exactly.
constexpr std::uint64_t kOddSize = 4 * 1024 * 1024 + 16 * 1024 + 1;
constexpr std::uint64_t kWholeReads = 1024 * 1024;  // four reads of 256 KiB exactly
// What may come with the headers, before the first read, and wait held for it.
constexpr std::uint64_t kBeforeFirstRead = 64 * 1024;

struct BodyCounts {
    std::uint64_t straight = 0;
    std::uint64_t held = 0;
    std::uint64_t keptByLibcurl = 0;
    std::uint64_t endWaits = 0;
};

std::optional<BodyCounts> BodyLine(const std::string& err) {
    static const std::regex line(
        R"(body: (\d+) bytes straight into the reader's buffer, (\d+) held, (\d+) kept by libcurl, \d+ pauses, (\d+) waits for the end)");
    std::smatch match;
    if (!std::regex_search(err, match, line)) return std::nullopt;
    return BodyCounts{std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), std::stoull(match[4])};
}

TEST(CorvanReadPath, BytesGoStraightToTheReaderAndTheEndNeedsNoWait) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("odd.bin", kOddSize);
    nginx.PutFile("whole.bin", kWholeReads);
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();

    struct Case {
        std::optional<peers::Tls> tls;  // plain HTTP without
        std::string file;
        std::uint64_t size;
        std::string readSize;
        bool straight;  // smaller reads hold the rest of each libcurl piece
    };
    const Case cases[] = {
        {std::nullopt, "odd.bin", kOddSize, "262144", true},
        {std::nullopt, "odd.bin", kOddSize, "65536", true},
        {std::nullopt, "odd.bin", kOddSize, "1024", false},
        {std::nullopt, "whole.bin", kWholeReads, "262144", true},
        {peers::Tls::Good, "odd.bin", kOddSize, "262144", true},
        {peers::Tls::Good, "odd.bin", kOddSize, "16384", true},
        {peers::Tls::Good, "whole.bin", kWholeReads, "262144", true},
        {peers::Tls::Http2, "odd.bin", kOddSize, "262144", true},
        {peers::Tls::Http2, "odd.bin", kOddSize, "1024", false},
        {peers::Tls::Http2, "whole.bin", kWholeReads, "262144", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.tls ? "https " + std::to_string(static_cast<int>(*c.tls)) + " " : "http ") + c.file +
                     " in reads of " + c.readSize);
        const std::string url = c.tls ? nginx.HttpsUrl(*c.tls, "/files/" + c.file) : nginx.HttpUrl("/files/" + c.file);
        const std::string target = dir.File("out.bin");
        const Outcome outcome =
            RunCorvan({"-q", "--overwrite", "--cacert", pki.caCert, "--buffer-size", c.readSize, url, target},
                dir.Path(), {{"TOLVARN_TRACE", "1"}});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(target) == peers::PatternBytes(0, c.size));
        const std::optional<BodyCounts> counts = BodyLine(outcome.err);
        ASSERT_TRUE(counts) << outcome.err;
        EXPECT_EQ(counts->straight + counts->held, c.size);
        if (c.straight) {
            EXPECT_LE(counts->held, kBeforeFirstRead);
        }
        // libcurl keeps at most the chunk that met a full buffer, once per read.
        EXPECT_LT(counts->keptByLibcurl, c.size / 2);
        EXPECT_EQ(counts->endWaits, 0U);
    }
}

}  // namespace
