/*
 * Checks progress::AdvanceProgress, which turns byte counts and clock readings into percentage,
 * transfer rate and time left, without a real clock or dialog. A Meter keeps the running figures
 * between calls, supplies the tick and returns what the listener heard as text. The table test
 * replays sequences of calls through it and compares exact events in order. The other two tests
 * look at the stored figures and at the order of clock readings and display calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tolvarn2/progress/ProgressArithmetic.h"

using namespace tolvarn2;

namespace {

using progress::ProgressReport;

// Hears the figures as text, in the order they arrive.
class RecordingListener : public progress::ProgressListener {
public:
    std::vector<std::string> events;

    void OnPercentage(int percent) override { events.push_back("percent " + std::to_string(percent)); }
    void OnTimeLeft(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total) override {
        events.push_back(
            "left " + std::to_string(seconds) + " " + std::to_string(bytesSoFar) + " " + std::to_string(total));
    }
    void OnTransferRate(double rate) override {
        char text[64];
        // Four decimals make rates comparable as text: 4000 bytes in 1500 ms become "rate 2.6667".
        std::snprintf(text, sizeof text, "rate %.4f", rate);
        events.emplace_back(text);
    }
};

// The four figures as a fresh transfer has them, and a clock the test sets.
struct Meter {
    // No real percentage equals -1, so even 0 percent counts as a change and is shown on the first
    // call.
    int lastPercentage = -1;
    ULONGLONG bytesAtLastSample = 0;
    ULONGLONG lastSampleTick = 0;
    ULONGLONG startTick = 0;
    ULONGLONG now = 0;
    ULONGLONG resumeOffset = 0;
    RecordingListener listener;

    // Plays one progress call at the given tick and returns only that call's events. Every clock
    // reading within the call yields the same tick, so a display takes no time here.
    std::vector<std::string> Call(ULONGLONG tick, ULONGLONG bytes, bool lengthKnown, ULONGLONG total) {
        now = tick;
        listener.events.clear();
        // AdvanceProgress updates these four fields in place, which is how one call's figures
        // reach the next.
        progress::AdvanceProgress(
            {lastPercentage, bytesAtLastSample, lastSampleTick, startTick},
            ProgressReport{bytes, lengthKnown, total, resumeOffset}, [this] { return now; }, listener);
        return listener.events;
    }
};

struct Step {
    ULONGLONG tick;
    ULONGLONG bytes;
    bool lengthKnown;
    ULONGLONG total;
    // The exact events expected, in order; an empty list demands that nothing is shown.
    std::vector<std::string> events;
};

struct ArithmeticCase {
    const char* name;
    ULONGLONG resumeOffset;
    std::vector<Step> steps;
};

using Events = std::vector<std::string>;

TEST(ProgressArithmetic, CasesWithInjectedTicks) {
    // The rate covers the bytes since the last sample, while the time left uses the average since
    // the start. With 2000 bytes at 2000 ms and 10000 at 4000 ms, the rate is 8000 / 2000 = 4.0,
    // but the remaining 90000 bytes at 10000 / 4000 = 2.5 per ms take 36 s. A resumed part counts
    // for the percentage and the remainder but not for speed: 1000 + 500 of 2000 is 75 percent,
    // and 500 bytes in 2000 ms give 0.25. Fractions are cut off, so 8999 ms are shown as 8 s.
    const ArithmeticCase cases[] = {
        {"fresh download at a quarter", 0, {{5000, 250000, true, 1000000, {"percent 25"}}}},
        {"first call shows 0 percent", 0, {{0, 0, true, 1000, {"percent 0"}}}},
        {"unchanged percent is not shown again", 0,
            {{0, 10, true, 1000, {"percent 1"}}, {500, 19, true, 1000, {}}, {600, 20, true, 1000, {"percent 2"}}}},
        {"resumed download counts the resumed part as done", 1000,
            {{0, 0, true, 2000, {"percent 50"}},
                {2000, 500, true, 2000, {"percent 75", "rate 0.2500", "left 2 1500 2000"}}}},
        {"exactly 1000 ms takes no sample, 1001 ms does", 0,
            {{100, 0, true, 10000, {"percent 0"}}, {1100, 1000, true, 10000, {"percent 10"}},
                {1101, 1001, true, 10000, {"rate 1.0000", "left 8 1001 10000"}}}},
        {"a sample at 0 bytes reports rate 0 and no time left", 0,
            {{0, 0, true, 10000, {"percent 0"}}, {1500, 0, true, 10000, {"rate 0.0000"}}}},
        {"100,000 bytes in 10 s of 1,100,000 leave 100 s", 0,
            {{0, 0, true, 1100000, {"percent 0"}},
                {10000, 100000, true, 1100000, {"percent 9", "rate 10.0000", "left 100 100000 1100000"}}}},
        {"rate counts the bytes since the last sample only", 0,
            {{0, 0, true, 100000, {"percent 0"}},
                {2000, 2000, true, 100000, {"percent 2", "rate 1.0000", "left 98 2000 100000"}},
                {4000, 10000, true, 100000, {"percent 10", "rate 4.0000", "left 36 10000 100000"}}}},
        {"the last call after the empty read samples like any other", 0,
            {{0, 0, true, 4000, {"percent 0"}},
                {1500, 4000, true, 4000, {"percent 100", "rate 2.6667", "left 0 4000 4000"}},
                {3000, 4000, true, 4000, {"rate 0.0000", "left 0 4000 4000"}}}},
        {"without a length nothing is ever shown", 0,
            {{0, 0, false, 0, {}}, {5000, 100, false, 0, {}}, {60000, 900000, false, 0, {}}}},
        {"without a length a resumed download shows nothing either", 700,
            {{0, 10, false, 700, {}}, {9000, 99, false, 700, {}}}},
        {"a known length of 0 completes at 100 percent", 0,
            {{0, 0, true, 0, {"percent 100"}}, {1500, 0, true, 0, {"rate 0.0000"}}}},
        {"more bytes than announced leave no time rather than a wrapped one", 0,
            {{0, 0, true, 1000, {"percent 0"}},
                {2000, 1500, true, 1000, {"percent 150", "rate 0.7500", "left 0 1500 1000"}}}},
        {"an estimate beyond 32 bits is clamped", 0,
            {{0, 0, true, 0x4000000000000000ULL, {"percent 0"}},
                {1000000, 1, true, 0x4000000000000000ULL, {"rate 0.0000", "left 4294967295 1 4611686018427387904"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Meter for each case, kept through its steps, since a step's events depend on the
        // calls before it.
        Meter meter;
        meter.resumeOffset = c.resumeOffset;
        for (const auto& step : c.steps) {
            EXPECT_EQ(meter.Call(step.tick, step.bytes, step.lengthKnown, step.total), step.events)
                << "at tick " << step.tick;
        }
    }
}

TEST(ProgressArithmetic, TimingStartsAtTheFirstCall) {
    Meter meter;
    // A start at 7000 rather than 0 shows that the first reading sets both ticks, so time before
    // the first call is not counted.
    meter.Call(7000, 0, true, 1000);
    EXPECT_EQ(meter.startTick, 7000U);
    EXPECT_EQ(meter.lastSampleTick, 7000U);
    EXPECT_EQ(meter.lastPercentage, 0);
    // A later call moves only the sample tick.
    meter.Call(9000, 500, true, 1000);
    // 2000 ms have passed, enough for a sample, yet the start stays put because the time left is
    // averaged from it.
    EXPECT_EQ(meter.startTick, 7000U);
    EXPECT_EQ(meter.lastSampleTick, 9000U);
    EXPECT_EQ(meter.bytesAtLastSample, 500U);
}

TEST(ProgressArithmetic, PercentageIsShownBeforeTheSecondTickIsRead) {
    // The display may take its time; the sample measures up to after it.
    int lastPercentage = -1;
    ULONGLONG bytesAtLastSample = 0, lastSampleTick = 0, startTick = 0;
    std::vector<std::string> order;
    struct Listener : progress::ProgressListener {
        // Shared with the clock lambda below, so display calls and clock readings land in one
        // sequence.
        std::vector<std::string>& order;
        explicit Listener(std::vector<std::string>& o) : order(o) {}
        void OnPercentage(int) override { order.emplace_back("percent"); }
        void OnTimeLeft(DWORD, ULONGLONG, ULONGLONG) override { order.emplace_back("left"); }
        void OnTransferRate(double) override { order.emplace_back("rate"); }
    } listener(order);
    ULONGLONG tick = 0;
    progress::AdvanceProgress(
        {lastPercentage, bytesAtLastSample, lastSampleTick, startTick}, ProgressReport{10, true, 100, 0},
        [&] {
            order.emplace_back("tick");
            const ULONGLONG value = tick;
            // Each reading moves the clock on by 1001 ms, just over the 1000 ms a sample needs.
            // The readings are 0 and 1001, so this single call already reports a rate and a time
            // left.
            tick += 1001;
            return value;
        },
        listener);
    EXPECT_EQ(order, (Events{"tick", "percent", "tick", "rate", "left"}));
}

}  // namespace
