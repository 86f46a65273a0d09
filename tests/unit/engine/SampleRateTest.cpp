// The rate the driver runs at, end to end through the engine: the engine asks for 44100 Hz, reads
// back what the driver runs at, tells the plug-in that rate in every call and counts the output
// time and the block period at it; a rate no interface runs at means a notice and no audio; a
// driver that announces a new rate while it streams is set up again, the plug-in staying loaded.

#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "engine/SampleRate.h"
#include "EngineTestRun.h"

namespace {

// The srate of every ModifySamples call in the plug-in's log, in order.
std::vector<long> PluginRates(TestPluginSession& plugin) {
    std::vector<long> rates;
    const TestPluginRecord& record = plugin.record();
    for (long i = 0; i < record.callCount && i < kTestPluginMaxCalls; ++i) {
        if (record.calls[i].call == TP_ModifySamples) {
            rates.push_back(record.calls[i].srate);
        }
    }
    return rates;
}

// The output time of blocks of frames frames at each rate, in whole milliseconds, as a player
// counts it: exact sums of the audio, rounded down once.
long long Milliseconds(const std::vector<long>& rates, long frames) {
    double seconds = 0;
    for (long rate : rates) {
        seconds += static_cast<double>(frames) / rate;
    }
    return static_cast<long long>(std::floor(seconds * 1000 + 1e-6));
}

// The blocks of each start of the driver, in order, from its block records.
std::vector<long> BlocksPerStart(const TestDriverRecord& record) {
    std::vector<long> starts;
    for (long i = 0; i < record.blockCount && i < kTestMaxBlockRecords; ++i) {
        if (record.blocks[i].numberSinceStart == 0 || starts.empty()) {
            starts.push_back(0);
        }
        ++starts.back();
    }
    return starts;
}

}  // namespace

TEST_CASE("the plug-in is told the rate the driver runs at; output time and block period follow") {
    struct RateCase {
        const char* name;
        double driverRate;
        long acceptsAnyRate;   // answers ASE_OK to 44100 Hz but stays at its own rate
        ASIOError readResult;  // what getSampleRate answers
        long told;
    };
    const RateCase cases[] = {
        {"runs at 44100 Hz, as asked", 44100.0, 0, ASE_OK, 44100},
        {"48000 Hz only: refuses 44100", 48000.0, 0, ASE_OK, 48000},
        {"96000 Hz only", 96000.0, 0, ASE_OK, 96000},
        {"22050 Hz only", 22050.0, 0, ASE_OK, 22050},
        {"the lowest rate, 8000 Hz", 8000.0, 0, ASE_OK, 8000},
        {"the highest rate, 384000 Hz", 384000.0, 0, ASE_OK, 384000},
        {"accepts 44100 but stays at 48000", 48000.0, 1, ASE_OK, 48000},
        {"accepts 44100 and cannot say its rate", 48000.0, 1, ASE_NotPresent, 44100},
        {"a fractional rate is told in whole hertz", 47999.6, 0, ASE_OK, 48000},
    };
    const long blocks = 24;
    for (const RateCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().sampleRate = c.driverRate;
        driver.config().acceptsAnyRate = c.acceptsAnyRate;
        driver.config().getSampleRateResult = c.readResult;
        driver.config().preferredSize = 480;
        REQUIRE(StreamBlocks(driver, blocks, TestPluginSession::PluginDirectory()));

        CHECK(driver.record().setSampleRateValue == 44100.0);
        CHECK(EngineGetDriverStatus().problem == DriverReady);
        const std::vector<long> rates = PluginRates(plugin);
        CHECK(rates.size() == static_cast<size_t>(blocks));
        CHECK(rates == std::vector<long>(rates.size(), c.told));
        CHECK(EngineStreamedMilliseconds() ==
              Milliseconds(std::vector<long>(blocks, c.told), 480));
        const double rate = c.readResult == ASE_OK ? c.driverRate : 44100.0;
        CHECK(EngineGetBlockPeriodMicroseconds() == doctest::Approx(480 * 1e6 / rate));
    }
}

TEST_CASE("a rate no interface runs at: a notice, no buffers and no audio; the plug-in stays") {
    struct BadRateCase {
        const char* name;
        double rate;
        ASIOError readResult;
        bool known;
    };
    const BadRateCase cases[] = {
        {"0 Hz", 0.0, ASE_OK, true},
        {"negative", -48000.0, ASE_OK, true},
        {"NaN", std::nan(""), ASE_OK, true},
        {"infinite", HUGE_VAL, ASE_OK, true},
        {"just below 8000 Hz", 7999.0, ASE_OK, true},
        {"just above 384000 Hz", 384001.0, ASE_OK, true},
        {"refuses 44100 and cannot say its rate", 48000.0, ASE_NotPresent, false},
    };
    for (const BadRateCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().sampleRate = c.rate;
        driver.config().getSampleRateResult = c.readResult;
        OpenAndStartEngine();
        PumpMessages(100);
        const DriverStatus status = EngineGetDriverStatus();
        CHECK(status.problem == DriverSampleRateUnusable);
        CHECK(status.sampleRateKnown == c.known);
        if (c.known && c.rate == c.rate) {
            CHECK(status.sampleRate == c.rate);
        }
        CHECK_FALSE(EngineIsStreaming());
        EngineShowPluginConfig();
        EngineClose();
        CHECK(driver.CountCalls(TD_createBuffers) == 0);
        CHECK(driver.CountCalls(TD_start) == 0);
        CHECK(driver.record().blockCount == 0);
        CHECK(plugin.CountCalls(TP_Config) == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        CHECK(EngineStreamedMilliseconds() == 0);
    }
}

TEST_CASE("sampleRateDidChange while streaming: the new rate from the next block, plug-in kept") {
    struct ChangeCase {
        const char* name;
        double before, after;
        long fromOwnThread;  // 1: blocks go on flowing while the announcement is on its way
        bool reset;
        // The driver keeps its real-time pace until it is stopped, and its stop lands mid-block;
        // the close comes once the new rate's first block has returned, while the others still
        // flow: a block that begins while the reset or the close stops the driver is silent, at
        // the rate of its own start.
        bool closeWhileFlowing;
    };
    const ChangeCase cases[] = {
        {"44100 to 48000 Hz", 44100.0, 48000.0, 0, true, false},
        {"48000 to 22050 Hz, while blocks flow", 48000.0, 22050.0, 1, true, false},
        {"96000 Hz announced again", 96000.0, 96000.0, 1, false, false},
        {"48000 to 22050 Hz, stops landing mid-block", 48000.0, 22050.0, 1, true, true},
    };
    const long frames = 256;
    // Each start delivers this many blocks and then no more (closing while blocks flow: until
    // stopped), so that, once the last start has delivered them all, no block is left to begin
    // while the close stops the driver.
    const long blocksPerStart = 24;
    for (const ChangeCase& c : cases) {
        CAPTURE(std::string(c.name));
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().sampleRate = c.before;
        driver.config().preferredSize = frames;
        driver.config().pacing = c.closeWhileFlowing ? TD_RealTime : TD_AsFastAsPossible;
        driver.config().stopDuringBlock = c.closeWhileFlowing ? 1 : 0;
        driver.config().blockCount = c.closeWhileFlowing ? 0 : blocksPerStart;
        driver.config().resetAtBlock = 8;
        driver.config().resetSelector = kTestSampleRateDidChange;
        driver.config().resetFromOwnThread = c.fromOwnThread;
        driver.config().rateAfterReset = c.after;
        OpenAndStartEngine();
        // The last start has delivered all its blocks (or, closing while blocks flow, its first).
        // The first start may well have delivered all of its own before the reset came.
        const TestDriverRecord& record = driver.record();
        const size_t startsExpected = c.reset ? 2 : 1;
        REQUIRE(WaitFor([&] {
            const std::vector<long> starts = BlocksPerStart(record);
            return record.resetRequestsSent >= 1 && record.resetRounds == (c.reset ? 1 : 0) &&
                   starts.size() == startsExpected &&
                   (c.closeWhileFlowing || starts.back() == blocksPerStart);
        }));
        CHECK(EngineIsStreaming());
        EngineClose();

        CHECK(EngineGetDriverStatus().resets == (c.reset ? 1 : 0));
        CHECK(EngineGetDriverStatus().problem == DriverReady);
        CHECK(driver.CountCalls(TD_start) == (c.reset ? 2 : 1));
        CHECK(driver.CountCalls(TD_getSampleRate) == (c.reset ? 2 : 1));
        CHECK(plugin.CountCalls(TP_Init) == 1);
        CHECK(plugin.CountCalls(TP_Quit) == 1);
        // Every block at the rate the driver ran at when it came: the old one up to the
        // announcement (and, from the driver's own thread, until the stop), the new one after.
        const std::vector<long> rates = PluginRates(plugin);
        REQUIRE(rates.size() <= static_cast<size_t>(driver.record().blockCount));
        size_t firstNew = 0;
        while (firstNew < rates.size() && rates[firstNew] == static_cast<long>(c.before)) {
            ++firstNew;
        }
        CHECK(firstNew >= 8);
        CHECK(std::vector<long>(rates.begin() + firstNew, rates.end()) ==
              std::vector<long>(rates.size() - firstNew, static_cast<long>(c.after)));
        if (c.reset) {
            CHECK(firstNew < rates.size());
        }
        // Blocks that began while the reset or the close stopped the driver were silent, past the
        // plug-in: a few at the reset when blocks flow meanwhile; at the close only when it came
        // while blocks flowed, and then at least the one that the stop landed in.
        const std::vector<long> starts = BlocksPerStart(driver.record());
        REQUIRE(starts.size() == startsExpected);
        const size_t silent = static_cast<size_t>(driver.record().blockCount) - rates.size();
        const size_t lastStartCalls = c.reset ? rates.size() - firstNew : rates.size();
        const size_t silentAtClose = static_cast<size_t>(starts.back()) - lastStartCalls;
        if (c.closeWhileFlowing) {
            CHECK(silentAtClose >= 1u);
        } else {
            CHECK(silent <= (c.fromOwnThread ? 4u : 0u));
            CHECK(silentAtClose == 0u);
        }
        // The output time carries on across the reset, each block at the rate of its start,
        // silent or not.
        std::vector<long> blockRates(static_cast<size_t>(starts[0]), static_cast<long>(c.before));
        if (c.reset) {
            blockRates.insert(blockRates.end(), static_cast<size_t>(starts[1]),
                              static_cast<long>(c.after));
        }
        CHECK(EngineStreamedMilliseconds() == Milliseconds(blockRates, frames));
    }
}

TEST_CASE("the output time is exact at every common rate, from 8000 to 384000 Hz") {
    // Five seconds of audio at each rate, in the largest blocks the test driver takes that divide
    // the rate: the time must read 5000 ms, neither more nor less. A unit that a rate does not
    // divide into whole units per frame makes it run fast or slow (at 384000 Hz, by 272 ppm with
    // a unit of 705600000 a second: 5001 ms).
    const long rates[] = {8000, 11025, 44100, 48000, 88200, 176400, 352800, 384000};
    for (long rate : rates) {
        CAPTURE(rate);
        CHECK(StreamTimeUnitsPerFrame(static_cast<double>(rate)) * rate ==
              kStreamTimeUnitsPerSecond);
        long frames = kTestMaxFrames;
        while (rate % frames != 0) {
            --frames;
        }
        const long blocks = 5 * rate / frames;
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().sampleRate = static_cast<double>(rate);
        driver.config().maxSize = kTestMaxFrames;
        driver.config().preferredSize = frames;
        REQUIRE(StreamBlocks(driver, blocks, TestPluginSession::PluginDirectory()));
        CHECK(EngineStreamedMilliseconds() == 5000);
    }
}
