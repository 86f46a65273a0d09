// One driver block through the engine: routing, buffer halves, the plug-in's answer, the
// output-ready notification, the position query and the driver's messages.

#include <doctest/doctest.h>

#include <cmath>
#include <cstring>

#include "engine/BlockProcessing.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "EngineTestRun.h"

namespace {

// The bit-exact Int32LSB mapping: largest, most negative, -1, lower bits only, truncation.
const long kExactSamples[] = {
    0x7fffffffL,                       // lower 16 bits cleared
    static_cast<long>(0x80000000UL),   // unchanged
    -1,                                // -1 with the lower 16 bits cleared: 0xffff0000
    0x0000ffffL,                       // only lower bits: zero
    0x00001234L,                       // likewise
    0x1234ffffL,                       // truncated, not rounded up
    static_cast<long>(0xffff8000UL),   // -32768 in the low half: -1 << 16, not 0
    0x00010000L,                       // the smallest step
};
const long kExpected[] = {
    0x7fff0000L, static_cast<long>(0x80000000UL), static_cast<long>(0xffff0000UL), 0, 0,
    0x12340000L, static_cast<long>(0xffff0000UL), 0x00010000L,
};
const int kExactCount = sizeof(kExactSamples) / sizeof(kExactSamples[0]);

// Input 1 gets a different series so that a mix-up of the channels shows.
void SetDistinctSignals(TestDriverConfig& config) {
    long second[kExactCount];
    for (int i = 0; i < kExactCount; ++i) {
        second[i] = static_cast<long>(0x40000000UL + (static_cast<unsigned long>(i) << 16));
    }
    SetSignal32(config, 0, kExactSamples, kExactCount);
    SetSignal32(config, 1, second, kExactCount);
}

// Output channel out of recorded block carries input channel in of that block, truncated.
bool CarriesInput(TestDriverSession& driver, int block, int out, int in) {
    for (long i = 0; i < driver.config().preferredSize; ++i) {
        long expected = Truncated16(InputSample32(driver.config(), in, block, i));
        if (OutputSample32(driver.record(), block, out, i) != expected) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST_CASE("an Int32LSB sample comes back as its upper 16 bits followed by 16 zero bits") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().preferredSize = 64;
    SetSignal32(driver.config(), 0, kExactSamples, kExactCount);
    SetSignal32(driver.config(), 1, kExactSamples, kExactCount);
    REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
    for (int block = 0; block < 2; ++block) {
        for (int i = 0; i < kExactCount; ++i) {
            CAPTURE(kExactSamples[i]);
            CHECK(OutputSample32(driver.record(), block, 0, i) == kExpected[i]);
            CHECK(OutputSample32(driver.record(), block, 1, i) == kExpected[i]);
        }
    }
    // The block the plug-in saw held the upper halves, interleaved left then right.
    CHECK(plugin.record().modifyCount == 2);
}

TEST_CASE("input 0 reaches output 0 and input 1 output 1, crossed by a swapping plug-in") {
    struct RoutingCase {
        long behaviour;
        int sourceOfOutput0, sourceOfOutput1;
    };
    const RoutingCase cases[] = {{TP_Identity, 0, 1}, {TP_SwapChannels, 1, 0}};
    for (const RoutingCase& c : cases) {
        CAPTURE(c.behaviour);
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().behaviour = c.behaviour;
        SetDistinctSignals(driver.config());
        REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
        CHECK(CarriesInput(driver, 0, 0, c.sourceOfOutput0));
        CHECK(CarriesInput(driver, 0, 1, c.sourceOfOutput1));
        CHECK(CarriesInput(driver, 1, 0, c.sourceOfOutput0));
        CHECK(CarriesInput(driver, 1, 1, c.sourceOfOutput1));
    }
}

TEST_CASE("the outputs are found behind all created inputs") {
    struct CountCase {
        long inputs, outputs;
    };
    const CountCase cases[] = {{4, 2}, {40, 2}, {4, 40}, {40, 40}};
    for (const CountCase& c : cases) {
        CAPTURE(c.inputs);
        CAPTURE(c.outputs);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().inputChannels = c.inputs;
        driver.config().outputChannels = c.outputs;
        driver.config().preferredSize = 128;
        SetDistinctSignals(driver.config());
        REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
        CHECK(CarriesInput(driver, 0, 0, 0));
        CHECK(CarriesInput(driver, 0, 1, 1));
        for (int block = 0; block < 2; ++block) {
            CHECK(driver.record().blocks[block].writtenOutputs == 3);  // outputs 0 and 1 only
        }
        CHECK(driver.record().guardViolations == 0);
    }
}

TEST_CASE("buffer half 1 takes the second pointer of every entry, half 0 the first") {
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().inputChannels = 4;
    driver.config().outputChannels = 4;
    driver.config().preferredSize = 16;
    EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
    const EngineState& engineState = callbackEngine->engineState;
    const long frames = engineState.preferredSize;
    REQUIRE(frames == 16);
    for (int half = 0; half < 2; ++half) {
        CAPTURE(half);
        // Both halves of every buffer get their own marks; only the processed half may change.
        for (int entry = 0; entry < 8; ++entry) {
            for (int h = 0; h < 2; ++h) {
                long* samples = static_cast<long*>(engineState.bufferInfos[entry].buffers[h]);
                for (long i = 0; i < frames; ++i) {
                    samples[i] = (entry + 1) * 0x01000000L + h * 0x00100000L + i * 0x10000L;
                }
            }
        }
        OnBufferSwitchTimeInfo(nullptr, half, ASIOFalse);
        for (int out = 0; out < 4; ++out) {
            CAPTURE(out);
            for (int h = 0; h < 2; ++h) {
                const long* samples =
                    static_cast<const long*>(engineState.bufferInfos[4 + out].buffers[h]);
                long source = out < 2 && h == half ? out : 4 + out;
                long expected = (source + 1) * 0x01000000L + h * 0x00100000L;
                CHECK(samples[3] == expected + 3 * 0x10000L);
            }
        }
    }
    EngineClose();
}

// The answers other than n that were once ignored (0, 1, 63, 128, 100000, -1) are cases of the
// table in PluginStreamTest.cpp, which follows the frames given one by one. Here the same rule
// on real audio, from the driver's own thread: what the plug-in made of each block, or silence.
TEST_CASE("the outputs carry the plug-in's processed blocks, and silence while it gives none") {
    struct LookAheadCase {
        long behaviour;
        long zeroBlocks;
    };
    const LookAheadCase cases[] = {{TP_Identity, 0}, {TP_SwapChannels, 3}};
    const int blocks = 8;
    for (const LookAheadCase& c : cases) {
        CAPTURE(c.behaviour);
        CAPTURE(c.zeroBlocks);
        TestDriverSession driver;
        TestPluginSession plugin;
        plugin.config().behaviour = c.behaviour;
        plugin.config().zeroAnswerBlocks = c.zeroBlocks;
        driver.config().preferredSize = 64;
        SetDistinctSignals(driver.config());
        REQUIRE(StreamBlocks(driver, blocks, TestPluginSession::PluginDirectory()));
        const int crossed = c.behaviour == TP_SwapChannels ? 1 : 0;
        for (int block = 0; block < blocks; ++block) {
            CAPTURE(block);
            if (block < c.zeroBlocks) {
                for (long i = 0; i < 64; ++i) {
                    CHECK(OutputSample32(driver.record(), block, 0, i) == 0);
                    CHECK(OutputSample32(driver.record(), block, 1, i) == 0);
                }
            } else {
                CHECK(CarriesInput(driver, block, 0, crossed));
                CHECK(CarriesInput(driver, block, 1, 1 - crossed));
            }
        }
        CHECK(EngineGetDroppedFrames() == 0);
    }
}

TEST_CASE("outputReady comes once per block when supported and never when not") {
    struct ReadyCase {
        ASIOError probeAnswer;
        int expectedPerBlock;
    };
    const ReadyCase cases[] = {{ASE_OK, 1}, {ASE_NotPresent, 0}, {ASE_InvalidMode, 0}};
    const long blocks = 6;
    for (const ReadyCase& c : cases) {
        CAPTURE(c.probeAnswer);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().outputReadyResult = c.probeAnswer;
        REQUIRE(StreamBlocks(driver, blocks, TestPluginSession::PluginDirectory()));
        // One call is the probe during set-up, before any block.
        CHECK(driver.CountCalls(TD_outputReady) == 1 + c.expectedPerBlock * blocks);
        int perBlock[blocks] = {};
        for (int i = driver.FindCall(TD_outputReady, driver.FindCall(TD_start)); i >= 0;
             i = driver.FindCall(TD_outputReady, i + 1)) {
            long block = driver.record().calls[i].blocksBefore;
            REQUIRE(block < blocks);
            ++perBlock[block];
            // Called from inside the block callback, on the driver's thread.
            CHECK(driver.record().calls[i].threadId == driver.record().blocks[block].threadId);
            // ... and only once both outputs of the block are written.
            CHECK((driver.record().calls[i].args[0] & 3) == 3);
        }
        for (long b = 0; b < blocks; ++b) {
            CHECK(perBlock[b] == c.expectedPerBlock);
        }
    }
}

TEST_CASE("a block through bufferSwitch is processed even when the position query fails") {
    const ASIOError answers[] = {ASE_OK, ASE_SPNotAdvancing, ASE_NotPresent};
    for (ASIOError answer : answers) {
        CAPTURE(answer);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().useTimeInfo = 0;
        driver.config().samplePositionResult = answer;
        SetDistinctSignals(driver.config());
        REQUIRE(StreamBlocks(driver, 4, TestPluginSession::PluginDirectory()));
        CHECK(driver.CountCalls(TD_getSamplePosition) == 4);
        CHECK(plugin.record().modifyCount == 4);
        for (int block = 0; block < 4; ++block) {
            CHECK(CarriesInput(driver, block, 0, 0));
            CHECK(CarriesInput(driver, block, 1, 1));
        }
    }
}

TEST_CASE("the driver's messages are all answered 1; a reset and a size change give one reset") {
    const long selectors[] = {kAsioSelectorSupported, kAsioEngineVersion, kAsioResetRequest,
                              kAsioBufferSizeChange, kAsioResyncRequest, kAsioLatenciesChanged,
                              kAsioSupportsTimeInfo, kAsioSupportsTimeCode, kAsioMMCCommand,
                              kAsioSupportsInputMonitor, kAsioSupportsInputGain,
                              kAsioSupportsInputMeter, kAsioSupportsOutputGain,
                              kAsioSupportsOutputMeter, kAsioOverload, 0, 16, 1000, -7};
    for (long selector : selectors) {
        CAPTURE(selector);
        double option = 0.5;
        CHECK(OnDriverMessage(selector, 3, nullptr, &option) == 1);
        CHECK(OnDriverMessage(selector, 0, nullptr, nullptr) == 1);
        CHECK(option == 0.5);
    }
    // Without an open engine the requests come to nothing.
    PumpMessages(0);

    // While streaming: the driver asks, asks for a reset and announces a buffer-size change.
    TestDriverSession driver;
    TestPluginSession plugin;
    driver.config().sendMessages = 1;
    driver.config().sampleRate = 48000.0;  // refuses 44100: the plug-in is told 48000
    driver.config().pacing = TD_AsFastAsPossible;
    SetDistinctSignals(driver.config());
    OpenAndStartEngine();
    // The reset is carried out on this thread, while it handles its messages.
    REQUIRE(WaitFor([&] { return driver.CountCalls(TD_createBuffers) == 2; }));
    const long blocksThen = driver.record().blockCount;
    REQUIRE(WaitForBlocks(driver.record(), blocksThen + 4));
    EngineClose();
    for (int i = 0; i < 4; ++i) {
        CHECK(driver.record().messageAnswers[i] == 1);
    }
    // Both requests came before the first block: one reset serves them.
    CHECK(driver.CountCalls(TD_createBuffers) == 2);
    CHECK(driver.CountCalls(TD_disposeBuffers) == 2);
    CHECK(driver.CountCalls(TD_getBufferSize) == 2);
    CHECK(driver.CountCalls(TD_start) == 2);
    CHECK(EngineGetDriverStatus().resets == 1);
    CHECK(driver.record().guardViolations == 0);
    CHECK(driver.record().setSampleRateValue == 44100.0);
    CHECK(plugin.CountCalls(TP_Init) == 1);
    int call = plugin.FindCall(TP_ModifySamples);
    REQUIRE(call >= 0);
    CHECK(plugin.record().calls[call].srate == 48000);
}

TEST_CASE("a sample-rate change asks for a reset; the rate in use again does not") {
    struct RateCase {
        const char* name;
        double announced;
        bool reset;
    };
    const RateCase cases[] = {
        {"the rate in use", 48000.0, false},      {"the rate in use, as a fraction", 48000.2, false},
        {"another rate", 96000.0, true},          {"44100, not in use", 44100.0, true},
        {"0", 0.0, true},                         {"NaN", std::nan(""), true},
    };
    for (const RateCase& c : cases) {
        CAPTURE(c.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().preferredSize = 32;
        driver.config().sampleRate = 48000.0;
        EngineOpen(TestPluginSession::PluginDirectory().c_str(), TestOwnerWindow());
        OnSampleRateChange(c.announced);
        OnSampleRateChange(c.announced);
        // Nothing is re-read inside the callback: the block still runs at the rate read at set-up.
        OnBufferSwitchTimeInfo(nullptr, 0, ASIOTrue);
        CHECK(driver.CountCalls(TD_getSampleRate) == 1);
        CHECK(callbackEngine->resetRequest.pending.load() == (c.reset ? 1 : 0));
        // The owner window carries the reset out: the rate is read again, the plug-in stays.
        PumpMessages(50);
        CHECK(EngineGetDriverStatus().resets == (c.reset ? 1 : 0));
        CHECK(driver.CountCalls(TD_getSampleRate) == (c.reset ? 2 : 1));
        EngineClose();
        int call = plugin.FindCall(TP_ModifySamples);
        REQUIRE(call >= 0);
        CHECK(plugin.record().calls[call].srate == 48000);
        CHECK(plugin.record().calls[call].numsamples == 32);
        CHECK(plugin.CountCalls(TP_Init) == 1);
    }
}
