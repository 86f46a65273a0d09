#include "SampleRate.h"

#include <cmath>

bool SampleRateUsable(double rate) {
    // Written so that NaN, which compares false with everything, is not usable.
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

int PluginSampleRate(double rate) {
    return SampleRateUsable(rate) ? static_cast<int>(std::lround(rate)) : 0;
}

long long StreamTimeUnitsPerFrame(double rate) {
    return SampleRateUsable(rate)
               ? std::llround(static_cast<double>(kStreamTimeUnitsPerSecond) / rate)
               : 0;
}
