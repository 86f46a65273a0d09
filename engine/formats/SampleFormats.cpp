/*
 * Converts one channel at a time between a driver's sample type and a row of 16-bit samples, and
 * joins two rows into an interleaved block or splits it again. ReaderForType and WriterForType
 * turn a type into a function pointer once, so the loops themselves never test the type. Every
 * converter goes straight from source to target and keeps no state between calls. Narrowing
 * integer readers drop low bits without rounding, and the integer writers fill those bits with
 * zeros. The one-pass stereo converters promise the same results, so a change of values here
 * concerns them too.
 */
#include "SampleFormats.h"

#include <cstdint>
#include <cstring>

#include "SampleValues.h"

// The loops below are plain indexed loops over contiguous arrays, one per sample type, so that
// the compiler turns each into packed SSE2 code. Samples are read and written through 32-bit
// or 16-bit units in the machine's (little-endian) order; big-endian types swap bytes by shifts.

namespace {

// Reverses all four bytes: 0x11223344 becomes 0x44332211. The value is unsigned so that the right
// shifts bring in zeros, not copies of a sign bit.
inline std::uint32_t SwapBytes32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}

// Each half is swapped on its own and the halves change places: the low 32 bits end up, reversed,
// as the high 32.
inline std::uint64_t SwapBytes64(std::uint64_t value) {
    return (static_cast<std::uint64_t>(SwapBytes32(static_cast<std::uint32_t>(value))) << 32) |
           SwapBytes32(static_cast<std::uint32_t>(value >> 32));
}

// The operand is promoted to int, so the cast back cuts the result to 16 bits: 0x1234 becomes
// 0x3412.
inline std::uint16_t SwapBytes16(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | ((value & 0xffu) << 8));
}

// ---- readers -------------------------------------------------------------------------------

void ReadInt16LSB(const void* source, short* row, long frames) {
    const short* samples = static_cast<const short*>(source);
    for (long i = 0; i < frames; ++i) {
        row[i] = samples[i];
    }
}

// The samples are loaded as unsigned and turned into short only after the swap, when the sign bit
// is back at the top.
void ReadInt16MSB(const void* source, short* row, long frames) {
    const std::uint16_t* samples = static_cast<const std::uint16_t*>(source);
    for (long i = 0; i < frames; ++i) {
        row[i] = static_cast<short>(SwapBytes16(samples[i]));
    }
}

// Packed 3-byte samples: the upper two bytes are the 16-bit sample.
void ReadInt24LSB(const void* source, short* row, long frames) {
    const unsigned char* bytes = static_cast<const unsigned char*>(source);
    for (long i = 0; i < frames; ++i) {
        // Byte 0, the lowest, is skipped: 56 34 12 in memory gives 0x1234. The cast to short
        // restores the sign, so ff ff ff, which is -1, stays -1.
        row[i] = static_cast<short>(bytes[3 * i + 1] | (bytes[3 * i + 2] << 8));
    }
}

void ReadInt24MSB(const void* source, short* row, long frames) {
    const unsigned char* bytes = static_cast<const unsigned char*>(source);
    for (long i = 0; i < frames; ++i) {
        // Here the lowest byte is the third: 12 34 56 in memory gives 0x1234.
        row[i] = static_cast<short>((bytes[3 * i] << 8) | bytes[3 * i + 1]);
    }
}

// The upper 16 bits, as a signed value; the lower 16 are dropped.
void ReadInt32LSB(const void* source, short* row, long frames) {
    const std::int32_t* samples = static_cast<const std::int32_t*>(source);
    for (long i = 0; i < frames; ++i) {
        // The shift keeps the sign and leaves a value that fits a short, so no clamp is needed:
        // 0x12345678 gives 0x1234.
        row[i] = static_cast<short>(samples[i] >> 16);
    }
}

// The first two bytes in memory are the upper 16 bits.
void ReadInt32MSB(const void* source, short* row, long frames) {
    const std::uint32_t* samples = static_cast<const std::uint32_t*>(source);
    for (long i = 0; i < frames; ++i) {
        // A little-endian load puts the first two bytes in the low half: 12 34 56 78 loads as
        // 0x78563412, whose low half 0x3412 swaps to 0x1234. Swapping all 32 bits would be wasted
        // work.
        row[i] = static_cast<short>(SwapBytes16(static_cast<std::uint16_t>(samples[i])));
    }
}

// An NN-bit value right-aligned in 32 bits: shifted down by NN - 16 and clamped, so that a
// driver putting more bits there than it announced still gives a bounded sample.
inline void ReadRightAligned(const std::int32_t* samples, short* row, long frames, int shift) {
    for (long i = 0; i < frames; ++i) {
        row[i] = ClampToShort(samples[i] >> shift);
    }
}

// Nothing is shifted out, so the clamp alone bounds a container value such as 40000, which a bare
// cast would wrap to a negative sample.
void ReadInt32LSB16(const void* source, short* row, long frames) {
    ReadRightAligned(static_cast<const std::int32_t*>(source), row, frames, 0);
}
// The 18-bit maximum 131071 shifted by 2 gives 32767.
void ReadInt32LSB18(const void* source, short* row, long frames) {
    ReadRightAligned(static_cast<const std::int32_t*>(source), row, frames, 2);
}
// The 20-bit maximum 524287 shifted by 4 gives 32767.
void ReadInt32LSB20(const void* source, short* row, long frames) {
    ReadRightAligned(static_cast<const std::int32_t*>(source), row, frames, 4);
}
// The 24-bit maximum 8388607 shifted by 8 gives 32767.
void ReadInt32LSB24(const void* source, short* row, long frames) {
    ReadRightAligned(static_cast<const std::int32_t*>(source), row, frames, 8);
}

// The swap comes first because the shift needs the sign bit at the top, and the cast to a signed
// type makes the shift keep it. With a shift of 8, the bytes 00 12 34 56 load as 0x56341200, swap
// to 0x00123456 and give 0x1234.
inline void ReadRightAlignedSwapped(const std::uint32_t* samples, short* row, long frames,
                                    int shift) {
    for (long i = 0; i < frames; ++i) {
        row[i] = ClampToShort(static_cast<std::int32_t>(SwapBytes32(samples[i])) >> shift);
    }
}

// The sample sits in the last two bytes, 00 00 12 34 for 0x1234, unlike the left-aligned type,
// where it fills the first two.
void ReadInt32MSB16(const void* source, short* row, long frames) {
    ReadRightAlignedSwapped(static_cast<const std::uint32_t*>(source), row, frames, 0);
}
void ReadInt32MSB18(const void* source, short* row, long frames) {
    ReadRightAlignedSwapped(static_cast<const std::uint32_t*>(source), row, frames, 2);
}
void ReadInt32MSB20(const void* source, short* row, long frames) {
    ReadRightAlignedSwapped(static_cast<const std::uint32_t*>(source), row, frames, 4);
}
void ReadInt32MSB24(const void* source, short* row, long frames) {
    ReadRightAlignedSwapped(static_cast<const std::uint32_t*>(source), row, frames, 8);
}

// The scaling and the limits are left to FloatToShort, which the big-endian reader calls too, so
// both byte orders give the same sample for the same value.
void ReadFloat32LSB(const void* source, short* row, long frames) {
    const float* samples = static_cast<const float*>(source);
    for (long i = 0; i < frames; ++i) {
        row[i] = FloatToShort(samples[i]);
    }
}

void ReadFloat32MSB(const void* source, short* row, long frames) {
    const std::uint32_t* samples = static_cast<const std::uint32_t*>(source);
    for (long i = 0; i < frames; ++i) {
        // The swap works on integer bits and memcpy moves them into the float. Loading unswapped
        // bytes as a float could meet a NaN pattern and alter it, and a pointer cast would break
        // the aliasing rule.
        std::uint32_t bits = SwapBytes32(samples[i]);
        float sample;
        std::memcpy(&sample, &bits, sizeof(sample));
        row[i] = FloatToShort(sample);
    }
}

void ReadFloat64LSB(const void* source, short* row, long frames) {
    const double* samples = static_cast<const double*>(source);
    for (long i = 0; i < frames; ++i) {
        row[i] = DoubleToShort(samples[i]);
    }
}

void ReadFloat64MSB(const void* source, short* row, long frames) {
    const std::uint64_t* samples = static_cast<const std::uint64_t*>(source);
    for (long i = 0; i < frames; ++i) {
        // As for the 32-bit floats, the bytes are put in order as an integer before they are
        // treated as a double.
        std::uint64_t bits = SwapBytes64(samples[i]);
        double sample;
        std::memcpy(&sample, &bits, sizeof(sample));
        row[i] = DoubleToShort(sample);
    }
}

// ---- writers -------------------------------------------------------------------------------

void WriteInt16LSB(const short* row, void* target, long frames) {
    short* samples = static_cast<short*>(target);
    for (long i = 0; i < frames; ++i) {
        samples[i] = row[i];
    }
}

void WriteInt16MSB(const short* row, void* target, long frames) {
    std::uint16_t* samples = static_cast<std::uint16_t*>(target);
    for (long i = 0; i < frames; ++i) {
        // The cast to unsigned keeps the bit pattern, so -2, which is 0xfffe, lands in memory as
        // ff fe.
        samples[i] = SwapBytes16(static_cast<std::uint16_t>(row[i]));
    }
}

// 0x1234 is written as 00 34 12. ReadInt24LSB takes the upper two bytes, so it gets the very same
// sample back.
void WriteInt24LSB(const short* row, void* target, long frames) {
    unsigned char* bytes = static_cast<unsigned char*>(target);
    for (long i = 0; i < frames; ++i) {
        std::uint16_t value = static_cast<std::uint16_t>(row[i]);
        bytes[3 * i] = 0;
        bytes[3 * i + 1] = static_cast<unsigned char>(value & 0xffu);
        bytes[3 * i + 2] = static_cast<unsigned char>(value >> 8);
    }
}

// 0x1234 is written as 12 34 00. Going byte by byte also means that no load or store crosses the
// packed 3-byte samples.
void WriteInt24MSB(const short* row, void* target, long frames) {
    unsigned char* bytes = static_cast<unsigned char*>(target);
    for (long i = 0; i < frames; ++i) {
        std::uint16_t value = static_cast<std::uint16_t>(row[i]);
        bytes[3 * i] = static_cast<unsigned char>(value >> 8);
        bytes[3 * i + 1] = static_cast<unsigned char>(value & 0xffu);
        bytes[3 * i + 2] = 0;
    }
}

// Sign-extended and shifted into the upper 16 bits; the lower 16 are zero.
void WriteInt32LSB(const short* row, void* target, long frames) {
    std::int32_t* samples = static_cast<std::int32_t*>(target);
    for (long i = 0; i < frames; ++i) {
        // A multiplication, since shifting a negative value left is undefined before C++20. It
        // cannot overflow: -32768 * 65536 is exactly the lowest 32-bit value.
        samples[i] = static_cast<std::int32_t>(row[i]) * 65536;
    }
}

void WriteInt32MSB(const short* row, void* target, long frames) {
    std::uint32_t* samples = static_cast<std::uint32_t*>(target);
    for (long i = 0; i < frames; ++i) {
        // The swapped half is widened with zeros: 0x1234 becomes 0x00003412, which is stored as 12
        // 34 00 00, the sample in the upper 16 bits of a big-endian value.
        samples[i] = SwapBytes16(static_cast<std::uint16_t>(row[i]));
    }
}

// The 16-bit sample scaled up to an NN-bit value, right-aligned and sign-extended.
inline void WriteRightAligned(const short* row, std::int32_t* samples, long frames,
                              std::int32_t scale) {
    for (long i = 0; i < frames; ++i) {
        // The largest scale used is 256, so the product stays within 24 bits: -32768 gives
        // -8388608, the 24-bit minimum, and 32767 gives 8388352.
        samples[i] = static_cast<std::int32_t>(row[i]) * scale;
    }
}

void WriteInt32LSB16(const short* row, void* target, long frames) {
    WriteRightAligned(row, static_cast<std::int32_t*>(target), frames, 1);
}
// The scale is 2 to the power of the extra bits, which undoes the reader's shift: 18 - 16 = 2 bits
// make 4.
void WriteInt32LSB18(const short* row, void* target, long frames) {
    WriteRightAligned(row, static_cast<std::int32_t*>(target), frames, 4);
}
void WriteInt32LSB20(const short* row, void* target, long frames) {
    WriteRightAligned(row, static_cast<std::int32_t*>(target), frames, 16);
}
void WriteInt32LSB24(const short* row, void* target, long frames) {
    WriteRightAligned(row, static_cast<std::int32_t*>(target), frames, 256);
}

// The sample is scaled as a signed number first, so the sign fills the unused upper bytes, and
// only then swapped. With a scale of 256, -1 becomes 0xffffff00 and is stored as ff ff ff 00.
inline void WriteRightAlignedSwapped(const short* row, std::uint32_t* samples, long frames,
                                     std::int32_t scale) {
    for (long i = 0; i < frames; ++i) {
        samples[i] = SwapBytes32(static_cast<std::uint32_t>(static_cast<std::int32_t>(row[i]) * scale));
    }
}

void WriteInt32MSB16(const short* row, void* target, long frames) {
    WriteRightAlignedSwapped(row, static_cast<std::uint32_t*>(target), frames, 1);
}
void WriteInt32MSB18(const short* row, void* target, long frames) {
    WriteRightAlignedSwapped(row, static_cast<std::uint32_t*>(target), frames, 4);
}
void WriteInt32MSB20(const short* row, void* target, long frames) {
    WriteRightAlignedSwapped(row, static_cast<std::uint32_t*>(target), frames, 16);
}
// 0x1234 becomes 0x00123400, stored as 00 12 34 00.
void WriteInt32MSB24(const short* row, void* target, long frames) {
    WriteRightAlignedSwapped(row, static_cast<std::uint32_t*>(target), frames, 256);
}

// -32768 gives -1.0 and 32767 gives just under 1.0. Dividing by a power of two is exact for every
// 16-bit value, so nothing is rounded.
void WriteFloat32LSB(const short* row, void* target, long frames) {
    float* samples = static_cast<float*>(target);
    for (long i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(row[i]) * (1.0f / 32768.0f);
    }
}

void WriteFloat32MSB(const short* row, void* target, long frames) {
    std::uint32_t* samples = static_cast<std::uint32_t*>(target);
    for (long i = 0; i < frames; ++i) {
        float sample = static_cast<float>(row[i]) * (1.0f / 32768.0f);
        // The swapped pattern is held and stored as an integer only, since as a float it might be
        // a NaN that a copy could change.
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof(bits));
        samples[i] = SwapBytes32(bits);
    }
}

void WriteFloat64LSB(const short* row, void* target, long frames) {
    double* samples = static_cast<double*>(target);
    for (long i = 0; i < frames; ++i) {
        samples[i] = static_cast<double>(row[i]) * (1.0 / 32768.0);
    }
}

// The scale is the same as for 32-bit floats; just the width of the swap differs.
void WriteFloat64MSB(const short* row, void* target, long frames) {
    std::uint64_t* samples = static_cast<std::uint64_t*>(target);
    for (long i = 0; i < frames; ++i) {
        double sample = static_cast<double>(row[i]) * (1.0 / 32768.0);
        std::uint64_t bits;
        std::memcpy(&bits, &sample, sizeof(bits));
        samples[i] = SwapBytes64(bits);
    }
}

}  // namespace

// The source is never touched, so its contents and layout do not matter, which is what lets this
// reader stand in for any type.
void ReadSilence(const void*, short* row, long frames) {
    for (long i = 0; i < frames; ++i) {
        row[i] = 0;
    }
}

// Does not even clear the target: zero bytes are not known to be silence in a format that is not
// handled here.
void WriteNothing(const short*, void*, long) {}

// Left goes to the even places and right to the odd ones, so block needs room for 2 * frames
// samples. The two rows may be the same one.
void InterleaveRows(const short* left, const short* right, short* block, long frames) {
    for (long i = 0; i < frames; ++i) {
        block[2 * i] = left[i];
        block[2 * i + 1] = right[i];
    }
}

// The exact inverse of InterleaveRows. The two rows must be separate here, or right would
// overwrite left.
void DeinterleaveBlock(const short* block, short* left, short* right, long frames) {
    for (long i = 0; i < frames; ++i) {
        left[i] = block[2 * i];
        right[i] = block[2 * i + 1];
    }
}

// DSD channels carry one-bit streams, not PCM that a 16-bit plug-in can take: their inputs give
// silence and their outputs are left as the driver keeps them.
SampleReader ReaderForType(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt16LSB: return ReadInt16LSB;
    case ASIOSTInt16MSB: return ReadInt16MSB;
    case ASIOSTInt24LSB: return ReadInt24LSB;
    case ASIOSTInt24MSB: return ReadInt24MSB;
    case ASIOSTInt32LSB: return ReadInt32LSB;
    case ASIOSTInt32MSB: return ReadInt32MSB;
    case ASIOSTInt32LSB16: return ReadInt32LSB16;
    case ASIOSTInt32LSB18: return ReadInt32LSB18;
    case ASIOSTInt32LSB20: return ReadInt32LSB20;
    case ASIOSTInt32LSB24: return ReadInt32LSB24;
    case ASIOSTInt32MSB16: return ReadInt32MSB16;
    case ASIOSTInt32MSB18: return ReadInt32MSB18;
    case ASIOSTInt32MSB20: return ReadInt32MSB20;
    case ASIOSTInt32MSB24: return ReadInt32MSB24;
    case ASIOSTFloat32LSB: return ReadFloat32LSB;
    case ASIOSTFloat32MSB: return ReadFloat32MSB;
    case ASIOSTFloat64LSB: return ReadFloat64LSB;
    case ASIOSTFloat64MSB: return ReadFloat64MSB;
    // Any value not listed ends here as well, so the caller always gets a function it can call,
    // never null.
    default: return ReadSilence;
    }
}

// Mirrors ReaderForType case by case. A type added to one switch alone would be converted in one
// direction and be silent or unwritten in the other.
SampleWriter WriterForType(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt16LSB: return WriteInt16LSB;
    case ASIOSTInt16MSB: return WriteInt16MSB;
    case ASIOSTInt24LSB: return WriteInt24LSB;
    case ASIOSTInt24MSB: return WriteInt24MSB;
    case ASIOSTInt32LSB: return WriteInt32LSB;
    case ASIOSTInt32MSB: return WriteInt32MSB;
    case ASIOSTInt32LSB16: return WriteInt32LSB16;
    case ASIOSTInt32LSB18: return WriteInt32LSB18;
    case ASIOSTInt32LSB20: return WriteInt32LSB20;
    case ASIOSTInt32LSB24: return WriteInt32LSB24;
    case ASIOSTInt32MSB16: return WriteInt32MSB16;
    case ASIOSTInt32MSB18: return WriteInt32MSB18;
    case ASIOSTInt32MSB20: return WriteInt32MSB20;
    case ASIOSTInt32MSB24: return WriteInt32MSB24;
    case ASIOSTFloat32LSB: return WriteFloat32LSB;
    case ASIOSTFloat32MSB: return WriteFloat32MSB;
    case ASIOSTFloat64LSB: return WriteFloat64LSB;
    case ASIOSTFloat64MSB: return WriteFloat64MSB;
    default: return WriteNothing;
    }
}
