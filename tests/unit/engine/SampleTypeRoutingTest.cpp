// Blocks through the engine for drivers that are not two-in, two-out Int32LSB: other sample
// types, fewer or more channels, channel descriptions that fail, DSD channels.

#include <doctest/doctest.h>

#include <cstring>

#include "engine/Engine.h"
#include "EngineTestRun.h"

namespace {

// Streams blocks through the whole engine between a test driver and a test plug-in, then compares
// the bytes the driver recorded at its outputs with the bytes expected there. Encode makes both
// the input signals and the expected outputs from plain 16-bit values, so one layout row describes
// a type in both directions. A test sets up the driver's config before StreamBlocks, which runs
// the stream, and reads the records afterwards. Signals are short patterns repeated by frame
// number, so a comparison of a later block holds only if the block size is a multiple of the
// pattern length.
struct TypeLayout {
    ASIOSampleType type;
    const char* name;
    int bytes;      // container size
    int shift;      // where the 16-bit value sits in an integer sample
    bool bigEndian;
    bool isFloat;
};

// The order matters: tests below pick Int32LSB as kLayouts[4] and Float32LSB as kLayouts[14], so
// new rows belong at the end.
const TypeLayout kLayouts[] = {
    {ASIOSTInt16LSB, "Int16LSB", 2, 0, false, false},
    {ASIOSTInt16MSB, "Int16MSB", 2, 0, true, false},
    {ASIOSTInt24LSB, "Int24LSB", 3, 8, false, false},
    {ASIOSTInt24MSB, "Int24MSB", 3, 8, true, false},
    {ASIOSTInt32LSB, "Int32LSB", 4, 16, false, false},
    {ASIOSTInt32MSB, "Int32MSB", 4, 16, true, false},
    {ASIOSTInt32LSB16, "Int32LSB16", 4, 0, false, false},
    {ASIOSTInt32LSB18, "Int32LSB18", 4, 2, false, false},
    {ASIOSTInt32LSB20, "Int32LSB20", 4, 4, false, false},
    {ASIOSTInt32LSB24, "Int32LSB24", 4, 8, false, false},
    {ASIOSTInt32MSB16, "Int32MSB16", 4, 0, true, false},
    {ASIOSTInt32MSB18, "Int32MSB18", 4, 2, true, false},
    {ASIOSTInt32MSB20, "Int32MSB20", 4, 4, true, false},
    {ASIOSTInt32MSB24, "Int32MSB24", 4, 8, true, false},
    {ASIOSTFloat32LSB, "Float32LSB", 4, 0, false, true},
    {ASIOSTFloat32MSB, "Float32MSB", 4, 0, true, true},
    {ASIOSTFloat64LSB, "Float64LSB", 8, 0, false, true},
    {ASIOSTFloat64MSB, "Float64MSB", 8, 0, true, true},
};

// A 16-bit value as a driver of that type carries it: shifted into place, or over 32768 as a
// float, in the type's byte order.
void Encode(const TypeLayout& layout, double value, unsigned char* bytes) {
    unsigned char native[8] = {};
    if (layout.isFloat && layout.bytes == 8) {
        double sample = value / 32768.0;
        std::memcpy(native, &sample, 8);
    } else if (layout.isFloat) {
        float sample = static_cast<float>(value / 32768.0);
        std::memcpy(native, &sample, 4);
    } else {
        // Multiplying avoids shifting a negative number to the left. The extreme case, -32768 *
        // 65536, is exactly the smallest 32-bit value; -1 with shift 2 becomes 0xfffffffc.
        unsigned long sample = static_cast<unsigned long>(static_cast<long>(value) * (1L << layout.shift));
        std::memcpy(native, &sample, 4);
    }
    // Only the container's bytes are taken from native. 0x1234 as a 24-bit sample is 0x123400,
    // which gives 00 34 12 for LSB and 12 34 00 for MSB; the fourth native byte is left out.
    for (int i = 0; i < layout.bytes; ++i) {
        bytes[i] = layout.bigEndian ? native[layout.bytes - 1 - i] : native[i];
    }
}

// Eight different values. 0 and -1 look the same in either byte order in a fully used container,
// so 0x1234 and its negative are there to expose swapped bytes.
const double kExtremes[] = {-32768, 32767, -1, 0, 1, 0x1234, -0x1234, 16384};
const int kExtremeCount = sizeof(kExtremes) / sizeof(kExtremes[0]);

// Fills the channel's whole signal with the repeated values, packed at the container size of the
// layout, which must therefore match the channel's inputTypes entry.
void SetTypedSignal(TestDriverConfig& config, int channel, const TypeLayout& layout,
                    const double* values, int count) {
    for (int i = 0; i < kTestSignalFrames; ++i) {
        Encode(layout, values[i % count], &config.inputSignal[channel][i * layout.bytes]);
    }
}

// Compares bytes rather than numbers, so padding and sign bits count too. The expected pattern
// starts at values[0] in whichever block is asked for, and the first difference ends the search.
bool OutputIs(const TestDriverRecord& record, int block, int channel, const TypeLayout& layout,
              const double* values, int count, long frames) {
    for (long i = 0; i < frames; ++i) {
        unsigned char expected[8];
        Encode(layout, values[i % count], expected);
        if (std::memcmp(&record.outputs[block][channel][i * layout.bytes], expected,
                        layout.bytes) != 0) {
            return false;
        }
    }
    return true;
}

// Used with a count of 1; Encode turns it into all-zero bytes for integer and float layouts alike.
const double kSilence[] = {0};

}  // namespace

TEST_CASE("every PCM sample type is converted by the type its channel reports") {
    for (const TypeLayout& layout : kLayouts) {
        CAPTURE(layout.name);
        TestDriverSession driver;
        TestPluginSession plugin;
        // With the channels crossed, an output that merely repeats its own input fails, so the
        // samples must have passed through the plug-in.
        plugin.config().behaviour = TP_SwapChannels;
        TestDriverConfig& config = driver.config();
        config.preferredSize = 64;  // a multiple of the signal period, so block 1 repeats block 0
        for (int c = 0; c < 2; ++c) {
            config.inputTypes[c] = config.outputTypes[c] = layout.type;
        }
        // The same values in opposite order, so the two channels differ in every frame.
        double reversed[kExtremeCount];
        for (int i = 0; i < kExtremeCount; ++i) {
            reversed[i] = kExtremes[kExtremeCount - 1 - i];
        }
        SetTypedSignal(config, 0, layout, kExtremes, kExtremeCount);
        SetTypedSignal(config, 1, layout, reversed, kExtremeCount);
        REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
        for (int block = 0; block < 2; ++block) {
            // Input 0 is expected on output 1 and input 1 on output 0, because of the swap.
            CHECK(OutputIs(driver.record(), block, 1, layout, kExtremes, kExtremeCount, 64));
            CHECK(OutputIs(driver.record(), block, 0, layout, reversed, kExtremeCount, 64));
        }
        CHECK(driver.record().guardViolations == 0);
    }
}

TEST_CASE("float input beyond full scale is clipped into the block") {
    const TypeLayout& float32 = kLayouts[14];
    // Stops the test if the table has been reordered and index 14 is another type.
    REQUIRE(float32.type == ASIOSTFloat32LSB);
    // A driver like the one that bridges to JACK: 16 in, 16 out, all Float32LSB, one buffer size.
    TestDriverSession driver;
    TestPluginSession plugin;
    TestDriverConfig& config = driver.config();
    config.inputChannels = config.outputChannels = 16;
    // Equal limits leave the engine a single buffer size to choose.
    config.minSize = config.maxSize = config.preferredSize = 256;
    config.granularity = 0;
    config.outputReadyResult = ASE_NotPresent;
    for (int c = 0; c < 16; ++c) {
        config.inputTypes[c] = config.outputTypes[c] = ASIOSTFloat32LSB;
    }
    const float loud[] = {2.0f, -2.0f, 1.0f, -1.0f, 0.25f};
    for (int i = 0; i < kTestSignalFrames; ++i) {
        std::memcpy(&config.inputSignal[0][i * 4], &loud[i % 5], 4);
        // One frame ahead of channel 0, so that mixed-up channels show.
        std::memcpy(&config.inputSignal[1][i * 4], &loud[(i + 1) % 5], 4);
    }
    REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
    // 2.0 and 1.0 both end at 32767 and so return as 32767/32768, not as 1.0; 0.25 is 8192.
    const double clipped[] = {32767, -32768, 32767, -32768, 8192};
    const double clippedShifted[] = {-32768, 32767, -32768, 8192, 32767};
    // Only block 0 is compared: 256 is no multiple of 5, so the pattern would not start afresh in
    // block 1.
    CHECK(OutputIs(driver.record(), 0, 0, float32, clipped, 5, 256));
    CHECK(OutputIs(driver.record(), 0, 1, float32, clippedShifted, 5, 256));
    // One bit per output channel: 3 means outputs 0 and 1 were written and the other 14 were not.
    CHECK(driver.record().blocks[0].writtenOutputs == 3);
}

TEST_CASE("fewer than two buffers per direction: shared, silent or skipped, never overrun") {
    struct CountCase {
        long inputs, outputs;
        int output0Source, output1Source;  // input channel, -1 silence
    };
    // A single input feeds both channels, and no input gives silence. Sources of outputs that do
    // not exist are not looked at, since the loop below ends at c.outputs. Zero of both is left
    // out because the test driver refuses to create no buffers.
    const CountCase cases[] = {
        {0, 1, -1, -1}, {0, 2, -1, -1}, {1, 0, 0, 0}, {1, 1, 0, 0},
        {1, 2, 0, 0},   {2, 0, 0, 1},   {2, 1, 0, 1}, {2, 2, 0, 1},
    };
    // Multiples of 0x10000 have nothing in their lower 16 bits, so they pass through the 16-bit
    // block unchanged.
    const long ramp[] = {0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000};
    const long other[] = {-0x10000, -0x20000, -0x30000, -0x40000, -0x50000, -0x60000, -0x70000,
                          -0x80000};
    for (const CountCase& c : cases) {
        CAPTURE(c.inputs);
        CAPTURE(c.outputs);
        TestDriverSession driver;
        TestPluginSession plugin;
        driver.config().inputChannels = c.inputs;
        driver.config().outputChannels = c.outputs;
        driver.config().preferredSize = 64;
        SetSignal32(driver.config(), 0, ramp, 8);
        SetSignal32(driver.config(), 1, other, 8);
        REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
        CHECK(plugin.record().modifyCount == 2);
        CHECK(driver.record().guardViolations == 0);
        // The mask has one bit for each existing output: 0, 1 or 3 for none, one or two.
        CHECK(driver.record().blocks[0].writtenOutputs == (1ULL << c.outputs) - 1);
        const int sources[2] = {c.output0Source, c.output1Source};
        for (int out = 0; out < c.outputs; ++out) {
            CAPTURE(out);
            for (long i = 0; i < 64; ++i) {
                long expected = sources[out] < 0 ? 0 : (sources[out] == 0 ? ramp : other)[i % 8];
                // Block 1 starts at ramp[0] again because 64 frames are eight whole periods of 8.
                CHECK(OutputSample32(driver.record(), 1, out, i) == expected);
            }
        }
    }
}

TEST_CASE("no crash and no overrun for any channel count from 0 to 40 per direction") {
    // The values lie around the two places where behaviour changes: 2 channels in use and 32
    // buffers per direction.
    const long counts[] = {0, 1, 2, 3, 31, 32, 33, 40};
    for (long inputs : counts) {
        for (long outputs : counts) {
            CAPTURE(inputs);
            CAPTURE(outputs);
            TestDriverSession driver;
            TestPluginSession plugin;
            driver.config().inputChannels = inputs;
            driver.config().outputChannels = outputs;
            driver.config().preferredSize = 32;
            // The engine creates at most 32 buffers per direction, each direction capped by
            // itself: 40 inputs and 1 output make 33.
            long created = (inputs < 32 ? inputs : 32) + (outputs < 32 ? outputs : 32);
            bool streamed = StreamBlocks(driver, 2, TestPluginSession::PluginDirectory(),
                                         created > 0 ? 20000 : 300);
            CHECK(driver.record().createdBufferCount == (created > 0 ? created : 0));
            // The test driver refuses to create no buffers at all; then nothing streams.
            CHECK(streamed == (created > 0));
            CHECK(driver.record().guardViolations == 0);
            if (streamed) {
                // However many outputs have buffers, just the first two are written, so 40 outputs
                // still give the mask 3.
                long written = outputs < 2 ? outputs : 2;
                CHECK(driver.record().blocks[1].writtenOutputs == (1ULL << written) - 1);
            }
        }
    }
}

TEST_CASE("channels left undescribed by a failing getChannelInfo keep the Int32LSB treatment") {
    TestDriverSession driver;
    TestPluginSession plugin;
    TestDriverConfig& config = driver.config();
    config.preferredSize = 64;
    config.channelInfoFailsFrom = 3;  // entries 0 to 2 described, entry 3 (output 1) not
    for (int c = 0; c < 2; ++c) {
        config.inputTypes[c] = config.outputTypes[c] = ASIOSTFloat32LSB;
    }
    const TypeLayout& float32 = kLayouts[14];
    const TypeLayout& int32 = kLayouts[4];
    SetTypedSignal(config, 0, float32, kExtremes, kExtremeCount);
    SetTypedSignal(config, 1, float32, kExtremes, kExtremeCount);
    REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
    // Inputs come first, so entries 0 and 1 are the inputs and 2 and 3 the outputs. All four are
    // asked for, and the failure of the last does not keep the driver from being started.
    CHECK(driver.CountCalls(TD_getChannelInfo) == 4);
    CHECK(driver.CountCalls(TD_getLatencies) == 0);
    CHECK(driver.CountCalls(TD_start) == 1);
    CHECK(OutputIs(driver.record(), 1, 0, float32, kExtremes, kExtremeCount, 64));
    // The driver is set to Float32LSB here, yet the bytes must be Int32LSB: 0x1234 arrives as 00
    // 00 34 12. Both containers have 4 bytes, so the fallback stays within the buffer.
    CHECK(OutputIs(driver.record(), 1, 1, int32, kExtremes, kExtremeCount, 64));
}

TEST_CASE("DSD inputs give silence and DSD outputs are left alone") {
    const ASIOSampleType dsdTypes[] = {ASIOSTDSDInt8LSB1, ASIOSTDSDInt8MSB1, ASIOSTDSDInt8NER8};
    const long ramp[] = {0x10000, 0x20000, 0x30000};
    for (ASIOSampleType type : dsdTypes) {
        CAPTURE(type);
        {
            // Each half has its own scope, so this driver and plug-in are gone before the second
            // pair is made.
            TestDriverSession driver;
            TestPluginSession plugin;
            driver.config().preferredSize = 64;
            driver.config().inputTypes[0] = driver.config().inputTypes[1] = type;
            // The inputs carry nonzero bytes, so zeros at the outputs cannot simply be the input
            // passed on.
            std::memset(driver.config().inputSignal[0], 0x69, kTestSignalFrames);
            std::memset(driver.config().inputSignal[1], 0x96, kTestSignalFrames);
            REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
            // Only the input types were changed, so the outputs are compared as Int32LSB.
            CHECK(OutputIs(driver.record(), 1, 0, kLayouts[4], kSilence, 1, 64));
            CHECK(OutputIs(driver.record(), 1, 1, kLayouts[4], kSilence, 1, 64));
        }
        {
            TestDriverSession driver;
            TestPluginSession plugin;
            driver.config().preferredSize = 64;
            driver.config().outputTypes[0] = driver.config().outputTypes[1] = type;
            SetSignal32(driver.config(), 0, ramp, 3);
            REQUIRE(StreamBlocks(driver, 2, TestPluginSession::PluginDirectory()));
            // No bit is set, so neither output was touched, although the inputs carry a signal.
            CHECK(driver.record().blocks[1].writtenOutputs == 0);
            CHECK(driver.record().guardViolations == 0);
            // The plug-in still gets both blocks, even though no output can take the result.
            CHECK(plugin.record().modifyCount == 2);
        }
    }
}
