#include "StereoFormats.h"

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "CpuFeatures.h"
#include "SampleValues.h"
#include "StereoFormatsAvx2.h"

// Each frame of the block is handled as one 32-bit word: the left sample in its lower half, the
// right in its upper half, which is the block's layout on a little-endian machine. Working on
// whole words keeps every loop in 32-bit lanes, so that the compiler packs four frames into
// each SSE2 instruction without shuffling 16-bit values between channels.

namespace {

inline void StoreFrame(short* block, long frame, std::uint32_t word) {
    std::memcpy(block + 2 * frame, &word, sizeof(word));
}

inline std::uint32_t LoadFrame(const short* block, long frame) {
    std::uint32_t word;
    std::memcpy(&word, block + 2 * frame, sizeof(word));
    return word;
}

inline std::uint32_t PackFrame(std::int32_t left, std::int32_t right) {
    return (static_cast<std::uint32_t>(left) & 0xffffu) | (static_cast<std::uint32_t>(right) << 16);
}

// The two samples of a frame word, sign-extended.
inline std::int32_t LeftOf(std::uint32_t word) {
    return static_cast<std::int32_t>(word << 16) >> 16;
}

inline std::int32_t RightOf(std::uint32_t word) {
    return static_cast<std::int32_t>(word) >> 16;
}

// ---- readers -------------------------------------------------------------------------------

void ReadStereoInt16LSB(const void* left, const void* right, short* block, long frames) {
    const short* l = static_cast<const short*>(left);
    const short* r = static_cast<const short*>(right);
    for (long i = 0; i < frames; ++i) {
        StoreFrame(block, i, PackFrame(l[i], r[i]));
    }
}

// The upper 16 bits of each: the left ones moved down, the right ones kept in place.
void ReadStereoInt32LSB(const void* left, const void* right, short* block, long frames) {
    const std::uint32_t* l = static_cast<const std::uint32_t*>(left);
    const std::uint32_t* r = static_cast<const std::uint32_t*>(right);
    for (long i = 0; i < frames; ++i) {
        StoreFrame(block, i, (l[i] >> 16) | (r[i] & 0xffff0000u));
    }
}

inline void ReadStereoRightAligned(const void* left, const void* right, short* block,
                                   long frames, int shift) {
    const std::int32_t* l = static_cast<const std::int32_t*>(left);
    const std::int32_t* r = static_cast<const std::int32_t*>(right);
    for (long i = 0; i < frames; ++i) {
        StoreFrame(block, i, PackFrame(ClampToShort(l[i] >> shift), ClampToShort(r[i] >> shift)));
    }
}

void ReadStereoInt32LSB16(const void* left, const void* right, short* block, long frames) {
    ReadStereoRightAligned(left, right, block, frames, 0);
}
void ReadStereoInt32LSB18(const void* left, const void* right, short* block, long frames) {
    ReadStereoRightAligned(left, right, block, frames, 2);
}
void ReadStereoInt32LSB20(const void* left, const void* right, short* block, long frames) {
    ReadStereoRightAligned(left, right, block, frames, 4);
}
void ReadStereoInt32LSB24(const void* left, const void* right, short* block, long frames) {
    ReadStereoRightAligned(left, right, block, frames, 8);
}

// The plain loop is what every frame gets; it also takes the frames behind the last group of 8.
void ReadStereoFloat32LSBFrom(const float* l, const float* r, short* block, long first,
                              long frames) {
    for (long i = first; i < frames; ++i) {
        StoreFrame(block, i, PackFrame(FloatToShort(l[i]), FloatToShort(r[i])));
    }
}

// Four samples scaled, NaN made 0 and clipped at the top; what lies below -32768 (down to the
// converter's out-of-range answer for -inf) is left for the saturating pack to clip.
inline __m128i FloatsToInts(__m128 samples) {
    __m128 value = _mm_mul_ps(samples, _mm_set1_ps(32768.0f));
    value = _mm_and_ps(value, _mm_cmpord_ps(value, value));
    value = _mm_min_ps(value, _mm_set1_ps(32767.0f));
    return _mm_cvttps_epi32(value);
}

// The compiler keeps each of FloatToShort's clips as a compare and three mask operations, and
// that makes this the slowest of the common types by far; written out, each clip is one min or
// one saturating pack.
void ReadStereoFloat32LSB(const void* left, const void* right, short* block, long frames) {
    const float* l = static_cast<const float*>(left);
    const float* r = static_cast<const float*>(right);
    long i = 0;
    for (; i + 8 <= frames; i += 8) {
        __m128i lefts = _mm_packs_epi32(FloatsToInts(_mm_loadu_ps(l + i)),
                                        FloatsToInts(_mm_loadu_ps(l + i + 4)));
        __m128i rights = _mm_packs_epi32(FloatsToInts(_mm_loadu_ps(r + i)),
                                         FloatsToInts(_mm_loadu_ps(r + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 2 * i),
                         _mm_unpacklo_epi16(lefts, rights));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 2 * i + 8),
                         _mm_unpackhi_epi16(lefts, rights));
    }
    ReadStereoFloat32LSBFrom(l, r, block, i, frames);
}

void ReadStereoFloat64LSB(const void* left, const void* right, short* block, long frames) {
    const double* l = static_cast<const double*>(left);
    const double* r = static_cast<const double*>(right);
    for (long i = 0; i < frames; ++i) {
        StoreFrame(block, i, PackFrame(DoubleToShort(l[i]), DoubleToShort(r[i])));
    }
}

// ---- writers -------------------------------------------------------------------------------

void WriteStereoInt16LSB(const short* block, void* left, void* right, long frames) {
    short* l = static_cast<short*>(left);
    short* r = static_cast<short*>(right);
    for (long i = 0; i < frames; ++i) {
        std::uint32_t word = LoadFrame(block, i);
        l[i] = static_cast<short>(LeftOf(word));
        r[i] = static_cast<short>(RightOf(word));
    }
}

// Each sample in the upper 16 bits, the lower 16 zero.
void WriteStereoInt32LSB(const short* block, void* left, void* right, long frames) {
    std::uint32_t* l = static_cast<std::uint32_t*>(left);
    std::uint32_t* r = static_cast<std::uint32_t*>(right);
    for (long i = 0; i < frames; ++i) {
        std::uint32_t word = LoadFrame(block, i);
        l[i] = word << 16;
        r[i] = word & 0xffff0000u;
    }
}

inline void WriteStereoRightAligned(const short* block, void* left, void* right, long frames,
                                    std::int32_t scale) {
    std::int32_t* l = static_cast<std::int32_t*>(left);
    std::int32_t* r = static_cast<std::int32_t*>(right);
    for (long i = 0; i < frames; ++i) {
        std::uint32_t word = LoadFrame(block, i);
        l[i] = LeftOf(word) * scale;
        r[i] = RightOf(word) * scale;
    }
}

void WriteStereoInt32LSB16(const short* block, void* left, void* right, long frames) {
    WriteStereoRightAligned(block, left, right, frames, 1);
}
void WriteStereoInt32LSB18(const short* block, void* left, void* right, long frames) {
    WriteStereoRightAligned(block, left, right, frames, 4);
}
void WriteStereoInt32LSB20(const short* block, void* left, void* right, long frames) {
    WriteStereoRightAligned(block, left, right, frames, 16);
}
void WriteStereoInt32LSB24(const short* block, void* left, void* right, long frames) {
    WriteStereoRightAligned(block, left, right, frames, 256);
}

void WriteStereoFloat32LSB(const short* block, void* left, void* right, long frames) {
    float* l = static_cast<float*>(left);
    float* r = static_cast<float*>(right);
    for (long i = 0; i < frames; ++i) {
        std::uint32_t word = LoadFrame(block, i);
        l[i] = static_cast<float>(LeftOf(word)) * (1.0f / 32768.0f);
        r[i] = static_cast<float>(RightOf(word)) * (1.0f / 32768.0f);
    }
}

void WriteStereoFloat64LSB(const short* block, void* left, void* right, long frames) {
    double* l = static_cast<double*>(left);
    double* r = static_cast<double*>(right);
    for (long i = 0; i < frames; ++i) {
        std::uint32_t word = LoadFrame(block, i);
        l[i] = static_cast<double>(LeftOf(word)) * (1.0 / 32768.0);
        r[i] = static_cast<double>(RightOf(word)) * (1.0 / 32768.0);
    }
}

}  // namespace

StereoConverterSet StereoConvertersForCpu() {
    return CpuHasAvx2() ? kAvx2Converters : kSse2Converters;
}

// Big-endian types and packed 24-bit samples are rare enough to go through the channel
// converters.
StereoReader StereoReaderForType(ASIOSampleType type, StereoConverterSet set) {
    if (set == kAvx2Converters && type == ASIOSTInt32LSB) {
        return ReadStereoInt32LSBAvx2;
    }
    if (set == kAvx2Converters && type == ASIOSTFloat32LSB) {
        return ReadStereoFloat32LSBAvx2;
    }
    switch (type) {
    case ASIOSTInt16LSB: return ReadStereoInt16LSB;
    case ASIOSTInt32LSB: return ReadStereoInt32LSB;
    case ASIOSTInt32LSB16: return ReadStereoInt32LSB16;
    case ASIOSTInt32LSB18: return ReadStereoInt32LSB18;
    case ASIOSTInt32LSB20: return ReadStereoInt32LSB20;
    case ASIOSTInt32LSB24: return ReadStereoInt32LSB24;
    case ASIOSTFloat32LSB: return ReadStereoFloat32LSB;
    case ASIOSTFloat64LSB: return ReadStereoFloat64LSB;
    default: return nullptr;
    }
}

StereoWriter StereoWriterForType(ASIOSampleType type, StereoConverterSet set) {
    if (set == kAvx2Converters && type == ASIOSTInt32LSB) {
        return WriteStereoInt32LSBAvx2;
    }
    if (set == kAvx2Converters && type == ASIOSTFloat32LSB) {
        return WriteStereoFloat32LSBAvx2;
    }
    switch (type) {
    case ASIOSTInt16LSB: return WriteStereoInt16LSB;
    case ASIOSTInt32LSB: return WriteStereoInt32LSB;
    case ASIOSTInt32LSB16: return WriteStereoInt32LSB16;
    case ASIOSTInt32LSB18: return WriteStereoInt32LSB18;
    case ASIOSTInt32LSB20: return WriteStereoInt32LSB20;
    case ASIOSTInt32LSB24: return WriteStereoInt32LSB24;
    case ASIOSTFloat32LSB: return WriteStereoFloat32LSB;
    case ASIOSTFloat64LSB: return WriteStereoFloat64LSB;
    default: return nullptr;
    }
}
