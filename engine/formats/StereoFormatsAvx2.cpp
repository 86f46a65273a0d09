#include "StereoFormatsAvx2.h"

#include <immintrin.h>

// As in StereoFormats.cpp, each frame of the block is one 32-bit word, left sample in the lower
// half: eight frames fill one 256-bit register, lane for lane with eight samples of a channel.
// So a partial last group is the same work under a lane mask, whose masked loads and stores
// touch nothing beyond the last frame.

namespace {

// Eight 32-bit lanes, set where lane < count.
inline __m256i FirstLanes(long count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

inline __m256i* BlockAt(short* block, long frame) {
    return reinterpret_cast<__m256i*>(block + 2 * frame);
}

inline const __m256i* BlockAt(const short* block, long frame) {
    return reinterpret_cast<const __m256i*>(block + 2 * frame);
}

// ---- Int32LSB ------------------------------------------------------------------------------

// The upper 16 bits of each: the left ones moved down, the right ones kept in place.
inline __m256i Int32Frames(__m256i lefts, __m256i rights) {
    return _mm256_or_si256(_mm256_srli_epi32(lefts, 16),
                           _mm256_and_si256(rights, _mm256_set1_epi32(0xffff0000u)));
}

// ---- Float32LSB ----------------------------------------------------------------------------

// The same steps as the SSE2 reader: scaled, NaN made 0, clipped at the top; what lies below
// -32768 is left for the saturating pack.
inline __m256i FloatsToInts(__m256 samples) {
    __m256 value = _mm256_mul_ps(samples, _mm256_set1_ps(32768.0f));
    value = _mm256_and_ps(value, _mm256_cmp_ps(value, value, _CMP_ORD_Q));
    value = _mm256_min_ps(value, _mm256_set1_ps(32767.0f));
    return _mm256_cvttps_epi32(value);
}

// The pack works within each 128-bit half: four left then four right samples in each, which
// one shuffle within the halves puts in frame order.
inline __m256i Float32Frames(__m256 lefts, __m256 rights) {
    const __m256i packed = _mm256_packs_epi32(FloatsToInts(lefts), FloatsToInts(rights));
    const __m256i frameOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14,
                                                15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6,
                                                7, 14, 15);
    return _mm256_shuffle_epi8(packed, frameOrder);
}

inline __m256 LeftFloats(__m256i frames) {
    const __m256i samples = _mm256_srai_epi32(_mm256_slli_epi32(frames, 16), 16);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(samples), _mm256_set1_ps(1.0f / 32768.0f));
}

inline __m256 RightFloats(__m256i frames) {
    const __m256i samples = _mm256_srai_epi32(frames, 16);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(samples), _mm256_set1_ps(1.0f / 32768.0f));
}

}  // namespace

void ReadStereoInt32LSBAvx2(const void* left, const void* right, short* block, long frames) {
    const int* l = static_cast<const int*>(left);
    const int* r = static_cast<const int*>(right);
    long i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i lefts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
        const __m256i rights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
        _mm256_storeu_si256(BlockAt(block, i), Int32Frames(lefts, rights));
    }
    if (i < frames) {
        const __m256i lanes = FirstLanes(frames - i);
        const __m256i lefts = _mm256_maskload_epi32(l + i, lanes);
        const __m256i rights = _mm256_maskload_epi32(r + i, lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(block + 2 * i), lanes,
                               Int32Frames(lefts, rights));
    }
}

void ReadStereoFloat32LSBAvx2(const void* left, const void* right, short* block, long frames) {
    const float* l = static_cast<const float*>(left);
    const float* r = static_cast<const float*>(right);
    long i = 0;
    for (; i + 8 <= frames; i += 8) {
        _mm256_storeu_si256(BlockAt(block, i),
                            Float32Frames(_mm256_loadu_ps(l + i), _mm256_loadu_ps(r + i)));
    }
    if (i < frames) {
        const __m256i lanes = FirstLanes(frames - i);
        const __m256 lefts = _mm256_maskload_ps(l + i, lanes);
        const __m256 rights = _mm256_maskload_ps(r + i, lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(block + 2 * i), lanes,
                               Float32Frames(lefts, rights));
    }
}

// Each sample in the upper 16 bits, the lower 16 zero.
void WriteStereoInt32LSBAvx2(const short* block, void* left, void* right, long frames) {
    int* l = static_cast<int*>(left);
    int* r = static_cast<int*>(right);
    const __m256i upper = _mm256_set1_epi32(0xffff0000u);
    long i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i words = _mm256_loadu_si256(BlockAt(block, i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + i), _mm256_slli_epi32(words, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), _mm256_and_si256(words, upper));
    }
    if (i < frames) {
        const __m256i lanes = FirstLanes(frames - i);
        const __m256i words =
            _mm256_maskload_epi32(reinterpret_cast<const int*>(block + 2 * i), lanes);
        _mm256_maskstore_epi32(l + i, lanes, _mm256_slli_epi32(words, 16));
        _mm256_maskstore_epi32(r + i, lanes, _mm256_and_si256(words, upper));
    }
}

void WriteStereoFloat32LSBAvx2(const short* block, void* left, void* right, long frames) {
    float* l = static_cast<float*>(left);
    float* r = static_cast<float*>(right);
    long i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i words = _mm256_loadu_si256(BlockAt(block, i));
        _mm256_storeu_ps(l + i, LeftFloats(words));
        _mm256_storeu_ps(r + i, RightFloats(words));
    }
    if (i < frames) {
        const __m256i lanes = FirstLanes(frames - i);
        const __m256i words =
            _mm256_maskload_epi32(reinterpret_cast<const int*>(block + 2 * i), lanes);
        _mm256_maskstore_ps(l + i, lanes, LeftFloats(words));
        _mm256_maskstore_ps(r + i, lanes, RightFloats(words));
    }
}
