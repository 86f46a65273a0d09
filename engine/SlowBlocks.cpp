/*
 * Compares each plug-in call's ticks with the block period and shifts the result into a bit
 * history that decides the one-time notice; ClearSlowBlocks must come first, as SetBlockPeriod
 * leaves slowBlocks and told unset.
 */
#include "SlowBlocks.h"

#include "CycleClock.h"

void ClearSlowBlocks(SlowBlockCounter* counter) {
    counter->periodTicks = 0;
    counter->periodMicroseconds = 0;
    counter->slowBlocks.store(0, std::memory_order_relaxed);
    counter->recent = 0;
    counter->told = false;
}

void SetBlockPeriod(SlowBlockCounter* counter, long frames, double sampleRate) {
    counter->periodTicks = 0;
    counter->periodMicroseconds = 0;
    counter->recent = 0;
    // The test also keeps a zero or NaN rate out of the division below.
    const double ticksPerSecond = frames > 0 && sampleRate > 0 ? CycleClockTicksPerSecond() : 0;
    if (ticksPerSecond > 0) {
        // At 3 GHz, 480 frames at 48000 Hz give 30000000 ticks.
        counter->periodTicks = static_cast<unsigned long long>(ticksPerSecond * frames / sampleRate);
        counter->periodMicroseconds = frames * 1e6 / sampleRate;
    }
}

bool CountPluginCall(SlowBlockCounter* counter, unsigned long long elapsedTicks) {
    const bool slow = counter->periodTicks > 0 && elapsedTicks > counter->periodTicks;
    counter->recent = (counter->recent << 1) | (slow ? 1u : 0u);
    // A fast block cannot raise the window's tally, so the threshold needs no check.
    if (!slow) {
        return false;
    }
    // Only this thread writes the count, so a plain load and store of the atomic suffice.
    counter->slowBlocks.store(counter->slowBlocks.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    // The mask 0xffff drops older bits; alternating slow blocks (0x5555) give 8, just enough.
    const unsigned long window = counter->recent & ((1ul << kSlowBlocksWindow) - 1);
    if (counter->told || __builtin_popcountl(window) < kSlowBlocksToTell) {
        return false;
    }
    counter->told = true;
    return true;
}
