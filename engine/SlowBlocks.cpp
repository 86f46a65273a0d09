#include "SlowBlocks.h"

void SetBlockPeriod(SlowBlockCounter* counter, long frames, double sampleRate) {
    counter->periodTicks = 0;
    counter->periodMicroseconds = 0;
    counter->recent = 0;
    LARGE_INTEGER frequency;
    if (frames > 0 && sampleRate > 0 && QueryPerformanceFrequency(&frequency) &&
        frequency.QuadPart > 0) {
        counter->periodTicks =
            static_cast<LONGLONG>(static_cast<double>(frequency.QuadPart) * frames / sampleRate);
        counter->periodMicroseconds = frames * 1e6 / sampleRate;
    }
}

bool CountPluginCall(SlowBlockCounter* counter, LONGLONG elapsedTicks) {
    const bool slow = counter->periodTicks > 0 && elapsedTicks > counter->periodTicks;
    counter->recent = (counter->recent << 1) | (slow ? 1u : 0u);
    if (!slow) {
        return false;
    }
    counter->slowBlocks = counter->slowBlocks + 1;
    const unsigned long window = counter->recent & ((1ul << kSlowBlocksWindow) - 1);
    if (counter->told || __builtin_popcountl(window) < kSlowBlocksToTell) {
        return false;
    }
    counter->told = true;
    return true;
}
