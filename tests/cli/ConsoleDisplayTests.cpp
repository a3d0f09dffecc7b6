/*
 * Checks the text of the progress, summary and parallel lines, and what a display writes in its
 * terminal, plain and quiet modes. The display gets its output and its clock as two callbacks, and
 * the tests point both at a Screen, which records the writes and returns a time set by hand.
 * Redraw limits can so be tested without waiting.
 */
#include "cli/ConsoleDisplay.h"

#include "cli/ParallelBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::ConsoleDisplay;
using cli::DisplayMode;
using cli::ProgressSnapshot;

TEST(ConsoleDisplay, ProgressLineShowsWhatIsKnown) {
    struct Case {
        ProgressSnapshot snapshot;
        std::string line;
    };
    // A snapshot lists bytes, whether the total is known, the total, percent, rate, seconds left
    // and connections. The bar has 20 cells, so 15 % fills 3. A rate under 1 KB is shown in bytes:
    // 0.5 becomes 512. Without a known total the time left is not shown even if given, as with the
    // 7 seconds here.
    const Case cases[] = {
        {{1572864, true, 10485760, 15, std::nullopt, std::nullopt, std::nullopt},
            " 15% [###                 ] 1.50 MB of 10.00 MB copied"},
        {{1572864, true, 10485760, 15, 123.4, 125, std::nullopt},
            " 15% [###                 ] 1.50 MB of 10.00 MB copied, 123 KB/Sec, 2 min 5 sec left"},
        {{10485760, true, 10485760, 100, 0.5, 0, std::nullopt},
            "100% [####################] 10.00 MB of 10.00 MB copied, 512 Bytes/Sec, 0 sec left"},
        // A Content-Length of 0: nothing is missing.
        {{0, true, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
            "100% [####################] 0 Bytes of 0 Bytes copied"},
        {{1536, false, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "1.5 KB copied"},
        {{1536, false, 0, std::nullopt, 2.0, 7, std::nullopt}, "1.5 KB copied, 2.00 KB/Sec"},
        // A split download counts the connections it has in use.
        {{5242880, true, 10485760, 50, 2048.0, 3, 8},
            " 50% [##########          ] 5.00 MB of 10.00 MB copied, 2048 KB/Sec, 3 sec left, 8 connections"},
        {{5242880, true, 10485760, 50, std::nullopt, std::nullopt, 1},
            " 50% [##########          ] 5.00 MB of 10.00 MB copied, 1 connection"},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::ProgressLine(c.snapshot), c.line);
}

TEST(ConsoleDisplay, SummaryGivesSizeTimeAndAverageRate) {
    // The rate is bytes per millisecond, 10485760 / 2000 = 5242.88, shown as 5243, while the size
    // counts 1024 bytes to a KB. A time of 0 gives a rate of 0 instead of a division by zero.
    EXPECT_EQ(cli::SummaryLine({"out.bin", 10485760, 2000}), "Downloaded 'out.bin': 10.00 MB in 2 sec (5243 KB/Sec)");
    EXPECT_EQ(cli::SummaryLine({"e", 0, 0}), "Downloaded 'e': 0 Bytes in 0 sec (0 Bytes/Sec)");
    // Escaped, a file name cannot send the terminal a control sequence or break the line.
    EXPECT_EQ(cli::SummaryLine({"a\x1B]0;t\x07\n", 0, 0}),
        "Downloaded 'a\\x1b]0;t\\x07\\x0a': 0 Bytes in 0 sec (0 Bytes/Sec)");
}

// Writes are kept apart so that a test can tell single redraws; Text() joins them where only the
// result matters. The time is in milliseconds.
struct Screen {
    std::vector<std::string> writes;
    ULONGLONG now = 0;
    std::string Text() const {
        std::string text;
        for (const std::string& w : writes) text += w;
        return text;
    }
};

// Both callbacks hold a reference to screen, so the Screen has to outlive the display.
ConsoleDisplay MakeDisplay(DisplayMode mode, Screen& screen) {
    return ConsoleDisplay(
        mode, [&screen](std::string_view text) { screen.writes.emplace_back(text); }, [&screen] { return screen.now; });
}

ProgressSnapshot Unknown(ULONGLONG bytes) {
    return {bytes, false, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(ConsoleDisplay, TerminalRedrawsOneLineAtMostTenTimesASecond) {
    Screen screen;
    ConsoleDisplay display = MakeDisplay(DisplayMode::Terminal, screen);
    display.ShowStatus("Connecting to 127.0.0.1");
    // Each snapshot's byte count equals its tick. 1050 and 1099 come less than 100 ms after the
    // redraw at 1000 and are dropped, 1100 redraws, and 1150 waits for Finish.
    for (const ULONGLONG tick : {1000ULL, 1050ULL, 1099ULL, 1100ULL, 1150ULL}) {
        screen.now = tick;
        display.ShowProgress(Unknown(tick));
    }
    display.Finish(cli::Summary{"f", 1150, 500});

    const std::vector<std::string> expected = {
        "Connecting to 127.0.0.1\n",
        "\r1000 Bytes copied",
        "\r1.1 KB copied    ",  // the 1100 bytes of tick 1100, padded over the longer line
        "\r1.1 KB copied",      // the last one, held back until the end
        "\n",
        "Downloaded 'f': 1.1 KB in 0 sec (2.30 KB/Sec)\n",
    };
    EXPECT_EQ(screen.writes, expected);
}

TEST(ConsoleDisplay, StatusTakesTheLineAndProgressComesBackBelowIt) {
    Screen screen;
    ConsoleDisplay display = MakeDisplay(DisplayMode::Terminal, screen);
    display.ShowProgress(Unknown(2048));
    screen.now = 10;
    display.ShowStatus("Redirecting to x");
    // Only 20 ms after the first redraw, yet this one is drawn: a status ends the progress line,
    // and the next one starts at once.
    screen.now = 20;
    display.ShowProgress(Unknown(4096));
    // Snapshots after this call are ignored, so 8.0 KB never appears.
    display.StopProgress();
    display.ShowProgress(Unknown(8192));
    display.ShowStatus("Aborting transfer");
    display.Finish(std::nullopt);
    EXPECT_EQ(screen.Text(), "\r2.0 KB copied\rRedirecting to x\n\r4.0 KB copied\rAborting transfer\n");
}

TEST(ConsoleDisplay, MessagesShowInEveryModeOverTheProgressLine) {
    Screen terminal;
    ConsoleDisplay terminalDisplay = MakeDisplay(DisplayMode::Terminal, terminal);
    terminalDisplay.ShowProgress(Unknown(2048));
    terminalDisplay.ShowMessage("corvan: retrying");
    terminalDisplay.Finish(std::nullopt);
    EXPECT_EQ(terminal.Text(), "\r2.0 KB copied\rcorvan: retrying\n");
    Screen quiet;
    // With no progress line to cover, the message starts without a carriage return.
    MakeDisplay(DisplayMode::Quiet, quiet).ShowMessage("corvan: retrying");
    EXPECT_EQ(quiet.Text(), "corvan: retrying\n");
}

TEST(ConsoleDisplay, StatusShowsControlCharactersEscapedAndPadsOverTheEscapedLength) {
    Screen screen;
    ConsoleDisplay display = MakeDisplay(DisplayMode::Terminal, screen);
    display.ShowProgress(Unknown(2048));
    // Escaped, the status is 14 characters long and covers the 13 of the progress line, so no
    // padding follows. Counting the 8 raw characters would add 5 spaces.
    display.ShowStatus("to \x1B[2J\r");
    display.Finish(std::nullopt);
    EXPECT_EQ(screen.Text(), "\r2.0 KB copied\rto \\x1b[2J\\x0d\n");
}

TEST(ConsoleDisplay, PlainOutputHasStatusAndSummaryOnlyAndQuietHasNothing) {
    Screen plain;
    ConsoleDisplay plainDisplay = MakeDisplay(DisplayMode::Plain, plain);
    Screen quiet;
    ConsoleDisplay quietDisplay = MakeDisplay(DisplayMode::Quiet, quiet);
    // Both modes get the same calls, so any difference in output comes from the mode.
    for (ConsoleDisplay* display : {&plainDisplay, &quietDisplay}) {
        display->ShowStatus("Retrieving the file");
        display->ShowProgress({512, true, 1024, 50, 1.0, 1, std::nullopt});
        display->Finish(cli::Summary{"f", 1024, 1000});
    }
    EXPECT_EQ(plain.Text(), "Retrieving the file\nDownloaded 'f': 1.0 KB in 1 sec (1.02 KB/Sec)\n");
    EXPECT_EQ(quiet.Text(), "");
}

TEST(ConsoleDisplay, TheParallelLineFitsTheTerminal) {
    struct Case {
        std::size_t columns;
        std::string line;
    };
    const std::vector<std::string> running = {"a.bin", "b\x1b.bin"};
    // The full line is 51 characters, with the escape counted as the 4 it prints, and one column
    // stays free: it fits 52 columns but not 51. There it is cut to 47 characters plus "...", 50
    // in all.
    const Case cases[] = {
        {80, "3 of 12 done, 1.0 KB, 1.02 KB/Sec: a.bin, b\\x1b.bin"},
        {52, "3 of 12 done, 1.0 KB, 1.02 KB/Sec: a.bin, b\\x1b.bin"},
        {51, "3 of 12 done, 1.0 KB, 1.02 KB/Sec: a.bin, b\\x1b..."},
        {10, "3 of 1..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::BoardLine(3, 12, 1024, 1.024, running, c.columns), c.line) << c.columns;
    }
    // Without a rate or running downloads their parts are left out, separators included.
    EXPECT_EQ(cli::BoardLine(0, 2, 0, std::nullopt, {}, 80), "0 of 2 done, 0 Bytes");
}

}  // namespace
