// When the count of slow plug-in calls tells the user: at least half of the last 16 blocks slow,
// once.

#include <doctest/doctest.h>

#include <cstring>
#include <string>

#include "engine/CycleClock.h"
#include "engine/SlowBlocks.h"

// Feeds made-up elapsed times to a fresh counter for each pattern and notes at which block it
// answers true. The two subcases then look at how the period is derived from frames and rate, and
// at a period of zero. doctest runs the case again for each subcase, so the patterns are played
// before both.
TEST_CASE("the user is told once, when at least half of the last 16 blocks took too long") {
    struct Pattern {
        const char* name;
        const char* blocks;  // s: longer than the period, =: exactly the period, .: well within
        int toldAt;          // the block whose call answers true; -1 for none
    };
    // The window need not be full: with every block slow, the eighth (index 7) already makes 8 of
    // 16. Alternating blocks reach their eighth slow one at index 14, while one in four never
    // exceeds 4.
    const Pattern patterns[] = {
        {"every block slow", "ssssssssssssssssssssssssssssssss", 7},
        {"every other block slow", "s.s.s.s.s.s.s.s.s.s.s.s.", 14},
        {"one block in four", "s...s...s...s...s...s...s...s...s...s...", -1},
        {"a burst of seven, then in time", "sssssss.................", -1},
        {"in time at first, slow later", "................ssssssss", 23},
        {"exactly the period is in time", "================================", -1},
    };
    for (const Pattern& p : patterns) {
        CAPTURE(std::string(p.name));
        SlowBlockCounter counter;
        ClearSlowBlocks(&counter);
        SetBlockPeriod(&counter, 512, 44100.0);
        // With a zero period nothing would count, and half of it would no longer differ from the
        // exact period.
        REQUIRE(counter.periodTicks > 0);
        CHECK(counter.periodMicroseconds == doctest::Approx(512 * 1e6 / 44100));
        int told = -1, answers = 0, slow = 0;
        for (int b = 0; p.blocks[b] != '\0'; ++b) {
            unsigned long long elapsed = p.blocks[b] == 's'   ? counter.periodTicks + 1
                               : p.blocks[b] == '=' ? counter.periodTicks
                                                    : counter.periodTicks / 2;
            slow += p.blocks[b] == 's' ? 1 : 0;
            if (CountPluginCall(&counter, elapsed)) {
                // Keeps the first true answer; later ones only raise the number of answers, which
                // exposes a repeat.
                told = told < 0 ? b : told;
                ++answers;
            }
        }
        CHECK(told == p.toldAt);
        CHECK(answers == (p.toldAt >= 0 ? 1 : 0));
        // This is a running total, not the window's: 32 slow blocks give 32, including those after
        // the answer.
        CHECK(counter.slowBlocks == slow);
    }
    SUBCASE("the period is the block at the driver's rate") {
        const double rates[] = {8000.0, 22050.0, 48000.0, 96000.0, 384000.0};
        const double ticksPerSecond = CycleClockTicksPerSecond();
        REQUIRE(ticksPerSecond > 0);
        for (double rate : rates) {
            CAPTURE(rate);
            SlowBlockCounter counter;
            ClearSlowBlocks(&counter);
            SetBlockPeriod(&counter, 480, rate);
            CHECK(counter.periodMicroseconds == doctest::Approx(480 * 1e6 / rate));
            CHECK(static_cast<double>(counter.periodTicks) ==
                  doctest::Approx(480.0 * ticksPerSecond / rate).epsilon(1e-6));
        }
    }
    SUBCASE("without a period (no driver, or no usable rate) nothing counts") {
        const long frames[] = {0, 512};
        const double rates[] = {44100.0, 0.0};
        // Each pass spoils one factor: no frames at 44100, then 512 frames at rate 0.
        for (int i = 0; i < 2; ++i) {
            SlowBlockCounter counter;
            ClearSlowBlocks(&counter);
            SetBlockPeriod(&counter, frames[i], rates[i]);
            CHECK(counter.periodTicks == 0);
            // A million ticks exceeds a period of 0, so a plain comparison would call this block
            // slow.
            CHECK_FALSE(CountPluginCall(&counter, 1000000));
            CHECK(counter.slowBlocks == 0);
        }
    }
}
