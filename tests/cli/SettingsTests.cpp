// What corvan's options set on the engine.
#include "Settings.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Under a limit each read is 5 ms of it, from 1 KiB to 16 KiB; --buffer-size wins.
TEST(Settings, ReadSizeFollowsTheSpeedLimit) {
    struct Case {
        std::optional<double> limitKbps;
        std::optional<DWORD> bufferSize;
        DWORD readSize;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 262144},
        {0.0, std::nullopt, 262144},
        {1.0, std::nullopt, 1024},
        {204.6, std::nullopt, 1024},  // 1023 bytes in 5 ms
        {204.8, std::nullopt, 1024},
        {205.0, std::nullopt, 1025},
        {300.0, std::nullopt, 1500},
        {3276.6, std::nullopt, 16383},
        {3276.8, std::nullopt, 16384},
        {3277.0, std::nullopt, 16384},  // 16385 bytes in 5 ms
        {200000000.0, std::nullopt, 16384},
        {300.0, 100000, 100000},
        {std::nullopt, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limitKbps.value_or(-1.0));
        cli::Options options;
        options.limitRateKbps = c.limitKbps;
        options.bufferSize = c.bufferSize;
        CCorvaner2 engine;
        cli::ApplyOptions(options, cli::Resolved{}, engine);
        EXPECT_EQ(engine.m_readBufferSize, c.readSize);
        EXPECT_EQ(engine.m_speedLimit, c.limitKbps.value_or(0.0));
    }
}

}  // namespace
