// The per-type converters between driver samples and the 16-bit block, value by value.

#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/formats/SampleFormats.h"

namespace {

// Checks the sample converters against tables of exact bytes and values, one driver type at a
// time. Each test asks ReaderForType or WriterForType for a converter and runs it over a small
// buffer. The integer tables spell out driver bytes, with BytesOf giving the sample size, while
// the float cases go through EncodeFloat and DecodeFloat. Filler values such as 0x55 around or in
// the targets reveal a converter that misses its element or runs on too far. The last tests cover
// a round trip through each PCM type, the silent fallbacks and the stereo interleaving.
struct TypeName {
    ASIOSampleType type;
    const char* name;
    int bytes;
};

// BytesOf looks sizes up here and the round-trip test walks the whole table, so a type used in the
// integer tables below needs an entry here too. The size is that of the container: Int32LSB18
// takes 4 bytes although its value has 18 bits.
const TypeName kPcmTypes[] = {
    {ASIOSTInt16LSB, "Int16LSB", 2},     {ASIOSTInt16MSB, "Int16MSB", 2},
    {ASIOSTInt24LSB, "Int24LSB", 3},     {ASIOSTInt24MSB, "Int24MSB", 3},
    {ASIOSTInt32LSB, "Int32LSB", 4},     {ASIOSTInt32MSB, "Int32MSB", 4},
    {ASIOSTInt32LSB16, "Int32LSB16", 4}, {ASIOSTInt32LSB18, "Int32LSB18", 4},
    {ASIOSTInt32LSB20, "Int32LSB20", 4}, {ASIOSTInt32LSB24, "Int32LSB24", 4},
    {ASIOSTInt32MSB16, "Int32MSB16", 4}, {ASIOSTInt32MSB18, "Int32MSB18", 4},
    {ASIOSTInt32MSB20, "Int32MSB20", 4}, {ASIOSTInt32MSB24, "Int32MSB24", 4},
    {ASIOSTFloat32LSB, "Float32LSB", 4}, {ASIOSTFloat32MSB, "Float32MSB", 4},
    {ASIOSTFloat64LSB, "Float64LSB", 8}, {ASIOSTFloat64MSB, "Float64MSB", 8},
};

// Only the first BytesOf(type) bytes are copied into the test buffer; the rest of the array is
// zero and plays no part.
struct ReadCase {
    ASIOSampleType type;
    unsigned char bytes[8];  // one driver sample, in memory order
    short expected;
};

// Integer types: largest, most negative, -1, lower bits only, and truncation of the lower bits.
const ReadCase kIntegerReads[] = {
    {ASIOSTInt16LSB, {0xff, 0x7f}, 32767},
    {ASIOSTInt16LSB, {0x00, 0x80}, -32768},
    {ASIOSTInt16LSB, {0xff, 0xff}, -1},
    {ASIOSTInt16MSB, {0x7f, 0xff}, 32767},
    {ASIOSTInt16MSB, {0x80, 0x00}, -32768},
    {ASIOSTInt16MSB, {0x12, 0x34}, 0x1234},
    {ASIOSTInt24LSB, {0xff, 0xff, 0x7f}, 32767},
    {ASIOSTInt24LSB, {0x00, 0x00, 0x80}, -32768},
    {ASIOSTInt24LSB, {0xff, 0xff, 0xff}, -1},
    {ASIOSTInt24LSB, {0xff, 0x00, 0x00}, 0},
    {ASIOSTInt24LSB, {0xff, 0x34, 0x12}, 0x1234},
    {ASIOSTInt24MSB, {0x7f, 0xff, 0xff}, 32767},
    {ASIOSTInt24MSB, {0x80, 0x00, 0x00}, -32768},
    {ASIOSTInt24MSB, {0x12, 0x34, 0xff}, 0x1234},
    {ASIOSTInt32LSB, {0xff, 0xff, 0xff, 0x7f}, 32767},
    {ASIOSTInt32LSB, {0x00, 0x00, 0x00, 0x80}, -32768},
    {ASIOSTInt32LSB, {0xff, 0xff, 0xff, 0xff}, -1},
    {ASIOSTInt32LSB, {0xff, 0xff, 0x00, 0x00}, 0},
    {ASIOSTInt32LSB, {0xff, 0xff, 0x34, 0x12}, 0x1234},
    {ASIOSTInt32LSB, {0x00, 0x80, 0xff, 0xff}, -1},
    {ASIOSTInt32MSB, {0x7f, 0xff, 0xff, 0xff}, 32767},
    {ASIOSTInt32MSB, {0x80, 0x00, 0x00, 0x00}, -32768},
    {ASIOSTInt32MSB, {0x12, 0x34, 0xff, 0xff}, 0x1234},
    {ASIOSTInt32MSB, {0x00, 0x00, 0xff, 0xff}, 0},
    {ASIOSTInt32LSB16, {0xff, 0x7f, 0x00, 0x00}, 32767},
    {ASIOSTInt32LSB16, {0x00, 0x80, 0xff, 0xff}, -32768},
    {ASIOSTInt32LSB16, {0xff, 0xff, 0xff, 0xff}, -1},
    {ASIOSTInt32LSB16, {0x00, 0x00, 0x01, 0x00}, 32767},   // more bits than announced: clamped
    {ASIOSTInt32LSB16, {0xff, 0xff, 0xfe, 0xff}, -32768},  // likewise below
    {ASIOSTInt32LSB18, {0xff, 0xff, 0x01, 0x00}, 32767},
    {ASIOSTInt32LSB18, {0x00, 0x00, 0xfe, 0xff}, -32768},
    {ASIOSTInt32LSB18, {0x03, 0x00, 0x00, 0x00}, 0},
    {ASIOSTInt32LSB18, {0xff, 0xff, 0xff, 0xff}, -1},
    {ASIOSTInt32LSB20, {0xff, 0xff, 0x07, 0x00}, 32767},
    {ASIOSTInt32LSB20, {0x00, 0x00, 0xf8, 0xff}, -32768},
    {ASIOSTInt32LSB20, {0x4f, 0x23, 0x01, 0x00}, 0x1234},
    {ASIOSTInt32LSB24, {0xff, 0xff, 0x7f, 0x00}, 32767},
    {ASIOSTInt32LSB24, {0x00, 0x00, 0x80, 0xff}, -32768},
    {ASIOSTInt32LSB24, {0xff, 0x34, 0x12, 0x00}, 0x1234},
    {ASIOSTInt32MSB16, {0x00, 0x00, 0x7f, 0xff}, 32767},
    {ASIOSTInt32MSB16, {0xff, 0xff, 0x80, 0x00}, -32768},
    {ASIOSTInt32MSB18, {0x00, 0x01, 0xff, 0xff}, 32767},
    {ASIOSTInt32MSB18, {0xff, 0xfe, 0x00, 0x00}, -32768},
    {ASIOSTInt32MSB20, {0x00, 0x07, 0xff, 0xff}, 32767},
    {ASIOSTInt32MSB20, {0xff, 0xf8, 0x00, 0x00}, -32768},
    {ASIOSTInt32MSB24, {0x00, 0x7f, 0xff, 0xff}, 32767},
    {ASIOSTInt32MSB24, {0xff, 0x80, 0x00, 0x00}, -32768},
    {ASIOSTInt32MSB24, {0x00, 0x12, 0x34, 0xff}, 0x1234},
};

// Four bytes are enough because the table holds integer types only; written floats are checked
// through DecodeFloat instead.
struct WriteCase {
    ASIOSampleType type;
    short sample;
    unsigned char expected[4];
};

// The sample lands in the top 16 bits of the announced width, with zeros below and the sign
// extended above. For Int32LSB18, 32767 is shifted left by 2 to 0x0001fffc, stored as fc ff 01 00,
// and -32768 becomes 0xfffe0000, stored as 00 00 fe ff.
const WriteCase kIntegerWrites[] = {
    {ASIOSTInt16LSB, 32767, {0xff, 0x7f}},
    {ASIOSTInt16LSB, -32768, {0x00, 0x80}},
    {ASIOSTInt16MSB, -32768, {0x80, 0x00}},
    {ASIOSTInt16MSB, 0x1234, {0x12, 0x34}},
    {ASIOSTInt24LSB, 0x1234, {0x00, 0x34, 0x12}},
    {ASIOSTInt24LSB, -1, {0x00, 0xff, 0xff}},
    {ASIOSTInt24MSB, 0x1234, {0x12, 0x34, 0x00}},
    {ASIOSTInt24MSB, -32768, {0x80, 0x00, 0x00}},
    {ASIOSTInt32LSB, 32767, {0x00, 0x00, 0xff, 0x7f}},
    {ASIOSTInt32LSB, -32768, {0x00, 0x00, 0x00, 0x80}},
    {ASIOSTInt32LSB, -1, {0x00, 0x00, 0xff, 0xff}},
    {ASIOSTInt32MSB, 0x1234, {0x12, 0x34, 0x00, 0x00}},
    {ASIOSTInt32MSB, -1, {0xff, 0xff, 0x00, 0x00}},
    {ASIOSTInt32LSB16, -1, {0xff, 0xff, 0xff, 0xff}},
    {ASIOSTInt32LSB16, 0x1234, {0x34, 0x12, 0x00, 0x00}},
    {ASIOSTInt32LSB18, -32768, {0x00, 0x00, 0xfe, 0xff}},
    {ASIOSTInt32LSB18, 32767, {0xfc, 0xff, 0x01, 0x00}},
    {ASIOSTInt32LSB20, -32768, {0x00, 0x00, 0xf8, 0xff}},
    {ASIOSTInt32LSB20, 1, {0x10, 0x00, 0x00, 0x00}},
    {ASIOSTInt32LSB24, -32768, {0x00, 0x00, 0x80, 0xff}},
    {ASIOSTInt32LSB24, 0x1234, {0x00, 0x34, 0x12, 0x00}},
    {ASIOSTInt32MSB16, -1, {0xff, 0xff, 0xff, 0xff}},
    {ASIOSTInt32MSB16, 0x1234, {0x00, 0x00, 0x12, 0x34}},
    {ASIOSTInt32MSB18, -32768, {0xff, 0xfe, 0x00, 0x00}},
    {ASIOSTInt32MSB20, 1, {0x00, 0x00, 0x00, 0x10}},
    {ASIOSTInt32MSB24, 0x1234, {0x00, 0x12, 0x34, 0x00}},
};

// The value is kept as a double so that one table serves both float widths; EncodeFloat narrows it
// for the 32-bit types.
struct FloatCase {
    double value;
    short expected;
};

const double kInfinity = std::numeric_limits<double>::infinity();

// +-1.0 is full scale; beyond it clipped; fractions truncated toward zero; NaN is silence.
const FloatCase kFloatReads[] = {
    {1.0, 32767},         {-1.0, -32768},        {0.5, 16384},
    {-0.5, -16384},       {2.0, 32767},          {-3.0, -32768},
    {kInfinity, 32767},   {-kInfinity, -32768},  {0.0, 0},
    {1e30, 32767},        {-1e30, -32768},       {1.5 / 32768.0, 1},
    {-1.5 / 32768.0, -1}, {32767.0 / 32768.0, 32767},
    {std::numeric_limits<double>::quiet_NaN(), 0},
};

// Builds the driver's bytes without the converters under test. It takes the host to be
// little-endian: native bytes are copied as they are for LSB types and reversed for MSB types, so
// 1.0 as Float32MSB gives 3f 80 00 00. It writes 4 or 8 bytes, depending on the type.
void EncodeFloat(ASIOSampleType type, double value, unsigned char* bytes) {
    unsigned char native[8];
    int size = type == ASIOSTFloat64LSB || type == ASIOSTFloat64MSB ? 8 : 4;
    if (size == 8) {
        std::memcpy(native, &value, 8);
    } else {
        // Narrowing does not change what the table expects: the fractions over 32768 are exact in
        // a float, and 1e30 is rounded but stays finite, so it still tests clipping rather than
        // infinity.
        float single = static_cast<float>(value);
        std::memcpy(native, &single, 4);
    }
    bool bigEndian = type == ASIOSTFloat32MSB || type == ASIOSTFloat64MSB;
    for (int i = 0; i < size; ++i) {
        bytes[i] = bigEndian ? native[size - 1 - i] : native[i];
    }
}

// The inverse of EncodeFloat, used in place of ReaderForType so that an error in a writer cannot
// be cancelled out by a matching error in its reader.
double DecodeFloat(ASIOSampleType type, const unsigned char* bytes) {
    unsigned char native[8];
    int size = type == ASIOSTFloat64LSB || type == ASIOSTFloat64MSB ? 8 : 4;
    bool bigEndian = type == ASIOSTFloat32MSB || type == ASIOSTFloat64MSB;
    for (int i = 0; i < size; ++i) {
        native[i] = bigEndian ? bytes[size - 1 - i] : bytes[i];
    }
    if (size == 8) {
        double value;
        std::memcpy(&value, native, 8);
        return value;
    }
    float single;
    std::memcpy(&single, native, 4);
    // Widening a float to double is exact, which lets the caller compare with == and no tolerance.
    return single;
}

// Returns 0 for a type that is not in kPcmTypes. The callers would then copy or compare no bytes
// at all, so add a new type to that table before giving it cases.
int BytesOf(ASIOSampleType type) {
    for (const TypeName& t : kPcmTypes) {
        if (t.type == type) {
            return t.bytes;
        }
    }
    return 0;
}

const ASIOSampleType kFloatTypes[] = {ASIOSTFloat32LSB, ASIOSTFloat32MSB, ASIOSTFloat64LSB,
                                      ASIOSTFloat64MSB};

}  // namespace

TEST_CASE("integer samples of every type read as their upper 16 bits") {
    for (const ReadCase& c : kIntegerReads) {
        CAPTURE(c.type);
        CAPTURE(c.expected);
        // The sample sits among others, so that a converter reading the wrong element shows.
        unsigned char buffer[5 * 8];
        std::memset(buffer, 0x55, sizeof(buffer));
        int bytes = BytesOf(c.type);
        // Element 2 of five is the middle one; for a 3-byte type it fills bytes 6 to 8. The buffer
        // has room for five samples of the widest type, 8 bytes each.
        std::memcpy(buffer + 2 * bytes, c.bytes, bytes);
        short row[5] = {};
        ReaderForType(c.type)(buffer, row, 5);
        CHECK(row[2] == c.expected);
    }
}

TEST_CASE("16-bit samples are written in every integer type") {
    for (const WriteCase& c : kIntegerWrites) {
        CAPTURE(c.type);
        CAPTURE(c.sample);
        int bytes = BytesOf(c.type);
        unsigned char buffer[5 * 8];
        std::memset(buffer, 0x55, sizeof(buffer));
        // The neighbours differ from each other and from the tested samples, so a writer that
        // takes the wrong element produces the wrong bytes in the middle slot.
        short row[3] = {0x0101, c.sample, 0x0202};
        WriterForType(c.type)(row, buffer, 3);
        // The tested sample is the second of three, so its bytes begin one sample size into the
        // buffer.
        CHECK(std::memcmp(buffer + bytes, c.expected, bytes) == 0);
        CHECK(buffer[3 * bytes] == 0x55);  // nothing past the last sample
    }
}

TEST_CASE("float samples map +-1.0 to full scale, clipped on the way in") {
    for (ASIOSampleType type : kFloatTypes) {
        for (const FloatCase& c : kFloatReads) {
            CAPTURE(type);
            CAPTURE(c.value);
            unsigned char buffer[8];
            EncodeFloat(type, c.value, buffer);
            // A nonzero start value makes the cases that expect 0, such as NaN, fail if the reader
            // stores nothing.
            short row[1] = {0x5555};
            ReaderForType(type)(buffer, row, 1);
            CHECK(row[0] == c.expected);
        }
        const short extremes[] = {-32768, 32767, 16384, -1, 0};
        for (short sample : extremes) {
            CAPTURE(type);
            CAPTURE(sample);
            unsigned char buffer[8];
            WriterForType(type)(&sample, buffer, 1);
            // Dividing by 32768 is exact in both float widths. The scale is not symmetric: -32768
            // gives -1.0, but 32767 gives 32767/32768, just under 1.0.
            CHECK(DecodeFloat(type, buffer) == sample / 32768.0);
        }
    }
}

TEST_CASE("every 16-bit value survives a trip out to each PCM type and back") {
    // All 65536 values, one frame short of a multiple of the vector width, so that the packed
    // loops and their scalar tails both carry values.
    const long frames = 65535;
    std::vector<short> values(frames);
    for (long i = 0; i < frames; ++i) {
        // Values run from -32767 at i = 0 to 32767 at i = 65534, so the cast never overflows.
        values[i] = static_cast<short>(i - 32767);
    }
    for (const TypeName& t : kPcmTypes) {
        CAPTURE(t.name);
        // The 8 spare bytes keep the guard check below inside the vector for every sample size.
        std::vector<unsigned char> driver(frames * t.bytes + 8, 0x55);
        std::vector<short> back(frames + 1, 0x5555);
        WriterForType(t.type)(values.data(), driver.data(), frames);
        ReaderForType(t.type)(driver.data(), back.data(), frames);
        // Mismatches are counted so that each type makes one assertion rather than 65535.
        long mismatches = 0;
        for (long i = 0; i < frames; ++i) {
            mismatches += back[i] != values[i] ? 1 : 0;
        }
        CHECK(mismatches == 0);
        CHECK(back[frames] == 0x5555);
        CHECK(driver[frames * t.bytes] == 0x55);
    }
}

TEST_CASE("DSD and unknown types give silence and are never written") {
    const ASIOSampleType others[] = {ASIOSTDSDInt8LSB1, ASIOSTDSDInt8MSB1, ASIOSTDSDInt8NER8, 5,
                                     99, -1};
    for (ASIOSampleType type : others) {
        CAPTURE(type);
        // The inner parentheses give doctest a plain bool instead of two function pointers to take
        // apart and print.
        CHECK((ReaderForType(type) == ReadSilence));
        CHECK((WriterForType(type) == WriteNothing));
    }
    short row[4] = {1, 2, 3, 4};
    // The null source requires that ReadSilence fills the row without reading any input; the row
    // starts out nonzero so that the zeros must come from the call.
    ReadSilence(nullptr, row, 4);
    CHECK((row[0] == 0 && row[1] == 0 && row[2] == 0 && row[3] == 0));
    WriteNothing(row, nullptr, 4);  // a null target is never touched
}

TEST_CASE("two rows interleave into the block and come apart again") {
    // An odd count leaves a remainder after any even-sized group of frames.
    const long frames = 37;
    short left[frames], right[frames], block[2 * frames + 1], left2[frames], right2[frames];
    for (long i = 0; i < frames; ++i) {
        // Left climbs from 1000 while right falls from -1000, so swapped channels and shifted
        // frames both give a wrong value.
        left[i] = static_cast<short>(1000 + i);
        right[i] = static_cast<short>(-1000 - i);
    }
    block[2 * frames] = 0x5555;
    InterleaveRows(left, right, block, frames);
    CHECK(block[0] == 1000);
    CHECK(block[1] == -1000);
    // Frame 36 is the last one: left is 1000 + 36 and right is -1000 - 36.
    CHECK(block[2 * 36] == 1036);
    CHECK(block[2 * 36 + 1] == -1036);
    CHECK(block[2 * frames] == 0x5555);
    DeinterleaveBlock(block, left2, right2, frames);
    CHECK(std::memcmp(left, left2, sizeof(left)) == 0);
    CHECK(std::memcmp(right, right2, sizeof(right)) == 0);
    InterleaveRows(left, left, block, frames);  // one row feeding both channels
    // Index 71 is 2 * 35 + 1, the right slot of frame 35. It held -1035 after the first
    // interleave, so 1035 shows that the left row now feeds this channel too.
    CHECK(block[71] == 1035);
}
