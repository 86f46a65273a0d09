#include "CpuFeatures.h"

#include <immintrin.h>
#include <intrin.h>

bool CpuHasAvx2() {
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) {
        return false;
    }
    // Leaf 1: the system has turned XSAVE on (which makes XGETBV usable) and the CPU has AVX.
    const int osXsave = 1 << 27, avx = 1 << 28;
    __cpuid(info, 1);
    if ((info[2] & (osXsave | avx)) != (osXsave | avx)) {
        return false;
    }
    // The system saves the SSE (bit 1) and the upper AVX (bit 2) register state.
    if ((_xgetbv(0) & 6) != 6) {
        return false;
    }
    // Leaf 7, sub-leaf 0: AVX2.
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
}
