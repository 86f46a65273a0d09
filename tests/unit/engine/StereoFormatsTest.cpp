// The one-pass stereo converters, SSE2 and AVX2 builds alike, against the channel converters
// followed by InterleaveRows (or DeinterleaveBlock followed by the channel writers), and when the
// block routing picks them.

#include <doctest/doctest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/BlockRouting.h"
#include "engine/formats/CpuFeatures.h"
#include "engine/EngineState.h"
#include "engine/formats/SampleFormats.h"
#include "engine/formats/StereoFormats.h"

namespace {

struct StereoType {
    ASIOSampleType type;
    const char* name;
    int bytes;
};

const StereoType kStereoTypes[] = {
    {ASIOSTInt16LSB, "Int16LSB", 2},     {ASIOSTInt32LSB, "Int32LSB", 4},
    {ASIOSTInt32LSB16, "Int32LSB16", 4}, {ASIOSTInt32LSB18, "Int32LSB18", 4},
    {ASIOSTInt32LSB20, "Int32LSB20", 4}, {ASIOSTInt32LSB24, "Int32LSB24", 4},
    {ASIOSTFloat32LSB, "Float32LSB", 4}, {ASIOSTFloat64LSB, "Float64LSB", 8},
};

struct ConverterSet {
    StereoConverterSet set;
    const char* name;
};

const ConverterSet kConverterSets[] = {{kSse2Converters, "SSE2"}, {kAvx2Converters, "AVX2"}};

// Whether this machine runs the set's code; says which sets were compared and which were not.
bool CanRun(const ConverterSet& s) {
    const bool runs = s.set != kAvx2Converters || CpuHasAvx2();
    const std::string what = runs ? "comparing the " : "this CPU lacks AVX2, not comparing the ";
    const std::string message = what + s.name + " converters";
    MESSAGE(message);
    return runs;
}

// Every stereo type of every converter set that this machine runs, named by both.
struct SetAndType {
    const ConverterSet* set;
    const StereoType* type;
    std::string name;
};
std::vector<SetAndType> RunnableSetsAndTypes() {
    std::vector<SetAndType> runnable;
    for (const ConverterSet& s : kConverterSets) {
        if (!CanRun(s)) {
            continue;
        }
        for (const StereoType& t : kStereoTypes) {
            runnable.push_back({&s, &t, std::string(s.name) + " " + t.name});
        }
    }
    return runnable;
}

// 32-bit integers at and around every boundary of the 16-bit value inside them: full scale,
// the sign, the bits a right-aligned type should not carry, the lower bits alone.
const std::uint32_t kIntegerEdges[] = {
    0x7fffffff, 0x80000000, 0xffffffff, 0x00000000, 0x0000ffff, 0x00008000, 0x00007fff,
    0xffff8000, 0xffff7fff, 0x00010000, 0xffff0000, 0xfffeffff, 0x0001ffff, 0x0003ffff,
    0xfffc0000, 0x0002ffff, 0x0007ffff, 0xfff80000, 0x0008ffff, 0x007fffff, 0xff800000,
    0x00800000, 0xff7fffff, 0x7fff0000, 0x8000ffff, 0x40000000, 0xc0000000, 0x00000001,
};

// Float32 bit patterns: NaNs of both signs, quiet and signalling, infinities, the largest and
// smallest values, full scale and its neighbours, the step of one 16-bit unit and its halves,
// and the converter's own limit of 2^31.
const std::uint32_t kFloat32Edges[] = {
    0x7fc00000, 0xffc00000, 0x7f800001, 0xff800001, 0x7fffffff, 0x7f800000, 0xff800000,
    0x7f7fffff, 0xff7fffff, 0x00000001, 0x80000001, 0x00800000, 0x80000000, 0x3f800000,
    0xbf800000, 0x3f7fffff, 0xbf7fffff, 0x3f800001, 0xbf800001, 0x38000000, 0xb8000000,
    0x37ffffff, 0xb7ffffff, 0x38400000, 0xb8400000, 0x47000000, 0xc7000000, 0x4f000000,
    0xcf000000, 0x4effffff, 0xceffffff, 0x4f000001, 0xcf000001, 0x3f000000, 0xbf000000,
};

std::vector<double> Float64Edges() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double unit = 1.0 / 32768.0;
    std::vector<double> edges = {nan, -nan, inf, -inf, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
                                 std::numeric_limits<double>::denorm_min(), -0.0, 0.0, 1.0,
                                 -1.0, std::nextafter(1.0, 2.0), std::nextafter(-1.0, -2.0),
                                 std::nextafter(1.0, 0.0), std::nextafter(-1.0, 0.0), unit,
                                 -unit, std::nextafter(unit, 0.0), std::nextafter(-unit, 0.0),
                                 1.5 * unit, -1.5 * unit, 32767.5 * unit, -32768.5 * unit,
                                 65536.0, -65536.0, 1e300, -1e300, 0.5, -0.5};
    return edges;
}

// The samples of one channel, in driver bytes: every 16-bit value as the type carries it, then
// the type's edge values, then pseudo-random bit patterns (which also give NaNs, infinities and
// denormals in the float types, and stray lower bits in the integer ones).
std::vector<unsigned char> DriverSamples(const StereoType& t, std::uint32_t seed) {
    const long all = 65536;
    std::vector<short> values(all);
    for (long i = 0; i < all; ++i) {
        values[i] = static_cast<short>(i - 32768);
    }
    std::vector<unsigned char> bytes(all * t.bytes);
    WriterForType(t.type)(values.data(), bytes.data(), all);

    auto append = [&bytes](const void* sample, int size) {
        const unsigned char* b = static_cast<const unsigned char*>(sample);
        bytes.insert(bytes.end(), b, b + size);
    };
    if (t.type == ASIOSTFloat32LSB) {
        for (std::uint32_t edge : kFloat32Edges) {
            append(&edge, 4);
        }
    } else if (t.type == ASIOSTFloat64LSB) {
        for (double edge : Float64Edges()) {
            append(&edge, 8);
        }
    } else if (t.bytes == 4) {
        for (std::uint32_t edge : kIntegerEdges) {
            append(&edge, 4);
        }
    }
    std::uint32_t state = seed;
    for (int i = 0; i < 20000 * t.bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        unsigned char b = static_cast<unsigned char>(state >> 24);
        append(&b, 1);
    }
    return bytes;
}

// What the channel converters make of the two channels.
std::vector<short> ChannelRead(ASIOSampleType type, const void* left, const void* right,
                               long frames) {
    std::vector<short> rowLeft(frames + 1), rowRight(frames + 1), block(2 * frames + 2, 0x5555);
    ReaderForType(type)(left, rowLeft.data(), frames);
    ReaderForType(type)(right, rowRight.data(), frames);
    InterleaveRows(rowLeft.data(), rowRight.data(), block.data(), frames);
    return block;
}

std::vector<short> StereoRead(StereoReader reader, const void* left, const void* right,
                              long frames) {
    std::vector<short> block(2 * frames + 2, 0x5555);
    reader(left, right, block.data(), frames);
    return block;
}

// Index of the first element where the two differ, -1 when they are equal.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) {
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The whole block that both channels' converters build, compared element by element; the
// guard behind the last frame (0x5555) is part of the comparison.
void CheckReadsAlike(const StereoType& t, StereoReader reader, const unsigned char* left,
                     const unsigned char* right, long frames) {
    CAPTURE(frames);
    std::vector<short> expected = ChannelRead(t.type, left, right, frames);
    std::vector<short> actual = StereoRead(reader, left, right, frames);
    long at = FirstDifference(expected, actual);
    CAPTURE(at);
    CHECK(at == -1);
}

// Both writers over the same block; each output has a guard sample behind the last frame.
void CheckWritesAlike(const StereoType& t, StereoWriter writer, const std::vector<short>& block,
                      long frames) {
    CAPTURE(frames);
    const size_t bytes = static_cast<size_t>(frames + 1) * t.bytes;
    std::vector<unsigned char> expectedLeft(bytes, 0x55), expectedRight(bytes, 0x55);
    std::vector<short> rowLeft(frames + 1), rowRight(frames + 1);
    DeinterleaveBlock(block.data(), rowLeft.data(), rowRight.data(), frames);
    WriterForType(t.type)(rowLeft.data(), expectedLeft.data(), frames);
    WriterForType(t.type)(rowRight.data(), expectedRight.data(), frames);

    std::vector<unsigned char> left(bytes, 0x55), right(bytes, 0x55);
    writer(block.data(), left.data(), right.data(), frames);
    long atLeft = FirstDifference(expectedLeft, left);
    long atRight = FirstDifference(expectedRight, right);
    CAPTURE(atLeft);
    CAPTURE(atRight);
    CHECK(atLeft == -1);
    CHECK(atRight == -1);
}

}  // namespace

namespace {

void CheckReader(const StereoType& t, StereoReader reader) {
    std::vector<unsigned char> left = DriverSamples(t, 1);
    // The right channel runs the same values backwards, so that a converter that mixes up the
    // channels, or reads one of them at the wrong frame, shows.
    std::vector<unsigned char> right(left.size());
    const long frames = static_cast<long>(left.size()) / t.bytes;
    for (long i = 0; i < frames; ++i) {
        std::memcpy(&right[i * t.bytes], &left[(frames - 1 - i) * t.bytes], t.bytes);
    }
    CheckReadsAlike(t, reader, left.data(), right.data(), frames);
    // A single input feeds both channels from one buffer.
    CheckReadsAlike(t, reader, left.data(), left.data(), frames);
    // Every short count, for the frames behind the last full group of the packed loops; taken
    // from the edge values, where the extreme cases sit.
    const unsigned char* edges = left.data() + 65536 * t.bytes;
    for (long count = 0; count <= 40; ++count) {
        CheckReadsAlike(t, reader, edges, right.data(), count);
    }
}

void CheckWriter(const StereoType& t, StereoWriter writer) {
    // Every 16-bit value on the left, the same backwards on the right, plus one odd frame.
    const long frames = 65537;
    std::vector<short> block(2 * frames + 2, 0x5555);
    for (long i = 0; i < frames; ++i) {
        block[2 * i] = static_cast<short>(i - 32768);
        block[2 * i + 1] = static_cast<short>(32767 - i);
    }
    CheckWritesAlike(t, writer, block, frames);
    const short extremes[] = {-32768, 32767, -1, 0, 1, 0x1234, -0x1234, 16384, -16385};
    std::vector<short> small(2 * 41 + 2, 0x5555);
    for (long i = 0; i < 41; ++i) {
        small[2 * i] = extremes[i % 9];
        small[2 * i + 1] = extremes[(i + 4) % 9];
    }
    for (long count = 0; count <= 40; ++count) {
        CheckWritesAlike(t, writer, small, count);
    }
}

}  // namespace

TEST_CASE("one-pass readers give the block that the channel readers give") {
    for (const SetAndType& c : RunnableSetsAndTypes()) {
        CAPTURE(c.name);
        StereoReader reader = StereoReaderForType(c.type->type, c.set->set);
        REQUIRE((reader != nullptr));
        CheckReader(*c.type, reader);
    }
}

TEST_CASE("one-pass writers give the samples that the channel writers give") {
    for (const SetAndType& c : RunnableSetsAndTypes()) {
        CAPTURE(c.name);
        StereoWriter writer = StereoWriterForType(c.type->type, c.set->set);
        REQUIRE((writer != nullptr));
        CheckWriter(*c.type, writer);
    }
}

TEST_CASE("the AVX2 set has its own converters for Int32LSB and Float32LSB only") {
    // Otherwise the comparisons above would test the SSE2 converters twice.
    for (const StereoType& t : kStereoTypes) {
        const std::string name = t.name;
        CAPTURE(name);
        const bool own = t.type == ASIOSTInt32LSB || t.type == ASIOSTFloat32LSB;
        CHECK(((StereoReaderForType(t.type, kAvx2Converters) !=
                StereoReaderForType(t.type, kSse2Converters)) == own));
        CHECK(((StereoWriterForType(t.type, kAvx2Converters) !=
                StereoWriterForType(t.type, kSse2Converters)) == own));
    }
}

TEST_CASE("types without a one-pass converter go through the channel converters") {
    const ASIOSampleType others[] = {ASIOSTInt16MSB,    ASIOSTInt24LSB,    ASIOSTInt24MSB,
                                     ASIOSTInt32MSB,    ASIOSTInt32MSB16,  ASIOSTInt32MSB24,
                                     ASIOSTFloat32MSB,  ASIOSTFloat64MSB,  ASIOSTDSDInt8LSB1,
                                     ASIOSTDSDInt8NER8, 99,                -1};
    for (ASIOSampleType type : others) {
        CAPTURE(type);
        for (const ConverterSet& s : kConverterSets) {
            CAPTURE(s.name);
            CHECK((StereoReaderForType(type, s.set) == nullptr));
            CHECK((StereoWriterForType(type, s.set) == nullptr));
        }
    }
}

namespace {

// An engine state with hand-made buffers, as CreateChannelBuffers leaves it over a driver.
struct RoutingFixture {
    EngineState state;
    int memory[64][2];

    RoutingFixture(long inputs, long outputs) : state() {
        state.preferredSize = 1;
        state.inputBufferCount = inputs;
        state.outputBufferCount = outputs;
        for (long entry = 0; entry < inputs + outputs; ++entry) {
            state.bufferInfos[entry].isInput = entry < inputs ? ASIOTrue : ASIOFalse;
            state.bufferInfos[entry].buffers[0] = &memory[entry][0];
            state.bufferInfos[entry].buffers[1] = &memory[entry][1];
            state.channelInfos[entry].type = ASIOSTInt32LSB;
        }
    }
};

}  // namespace

TEST_CASE("the routing takes the one-pass converters only where both channels share a type") {
    struct RouteCase {
        const char* name;
        long inputs, outputs;
        ASIOSampleType types[4];  // entries 0 to 3
        long described;
        ASIOSampleType stereoIn, stereoOut;  // -1: none expected
    };
    const ASIOSampleType none = -1, i16 = ASIOSTInt16LSB, i24 = ASIOSTInt24LSB,
                         i32 = ASIOSTInt32LSB, f32 = ASIOSTFloat32LSB, dsd = ASIOSTDSDInt8LSB1;
    const RouteCase cases[] = {
        {"two and two Int32LSB", 2, 2, {i32, i32, i32, i32}, 4, i32, i32},
        {"two and two Float32LSB", 2, 2, {f32, f32, f32, f32}, 4, f32, f32},
        {"mixed inputs", 2, 2, {f32, i32, f32, f32}, 4, none, f32},
        {"mixed outputs", 2, 2, {i16, i16, i16, i24}, 4, i16, none},
        {"packed 24-bit", 2, 2, {i24, i24, i24, i24}, 4, none, none},
        {"one input feeds both", 1, 2, {f32, f32, f32, i32}, 3, f32, f32},
        {"no input", 0, 2, {f32, f32, i32, i32}, 2, none, f32},
        {"one output", 2, 1, {i32, i32, i32, i32}, 3, i32, none},
        {"output 1 undescribed", 2, 2, {f32, f32, f32, f32}, 3, f32, none},
        {"DSD inputs", 2, 2, {dsd, dsd, i32, i32}, 4, none, i32},
    };
    for (const RouteCase& c : cases) {
        CAPTURE(c.name);
        RoutingFixture fixture(c.inputs, c.outputs);
        for (int entry = 0; entry < 4; ++entry) {
            fixture.state.channelInfos[entry].type = c.types[entry];
        }
        BlockRouting routing;
        PrepareBlockRouting(fixture.state, true, c.described, &routing);
        const StereoConverterSet set = StereoConvertersForCpu();
        CHECK((routing.stereoReader ==
               (c.stereoIn == none ? nullptr : StereoReaderForType(c.stereoIn, set))));
        CHECK((routing.stereoWriter ==
               (c.stereoOut == none ? nullptr : StereoWriterForType(c.stereoOut, set))));
        // The channel routes stay as they were, for whichever path reads them.
        if (c.inputs == 1) {
            CHECK(routing.inputs[1][0] == fixture.memory[0] + 1);
            CHECK(routing.inputs[1][1] == fixture.memory[0] + 1);
        }
    }
    BlockRouting unrouted;
    RoutingFixture fixture(2, 2);
    PrepareBlockRouting(fixture.state, false, 4, &unrouted);
    CHECK((unrouted.stereoReader == nullptr));
    CHECK((unrouted.stereoWriter == nullptr));
}
