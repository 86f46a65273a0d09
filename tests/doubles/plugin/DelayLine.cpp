/*
 * Delays a stereo stream through a ring of frames: Start empties it and may queue zeros, and
 * Process queues each block before it gives back the oldest frames beyond those held.
 */
#include "DelayLine.h"

#include "tests/doubles/TestPluginControl.h"

namespace {

// Room for the longest delay and the largest block a host gives.
const long kRingFrames = kTestPluginMaxDelay + 65536;
short ring[2 * kRingFrames];

}  // namespace

DelayLine::DelayLine() : delay(0), hold(0), first(0), count(0) {}

void DelayLine::Start(long frames, bool byZeros) {
    delay = frames < 0 ? 0 : (frames > kTestPluginMaxDelay ? kTestPluginMaxDelay : frames);
    hold = byZeros ? 0 : delay;
    first = 0;
    count = 0;
    if (byZeros) {
        for (long i = 0; i < delay; ++i) {
            Push(0, 0);
        }
    }
}

void DelayLine::Push(short left, short right) {
    if (count == kRingFrames) {
        return;  // a block larger than any host gives: the newest frames are lost
    }
    const long at = (first + count) % kRingFrames;
    ring[2 * at] = left;
    ring[2 * at + 1] = right;
    ++count;
}

int DelayLine::Process(short* samples, int numsamples) {
    // The whole block is queued before anything is given, since the answer overwrites the same
    // buffer.
    for (int i = 0; i < numsamples; ++i) {
        Push(samples[2 * i], samples[2 * i + 1]);
    }
    // With 100 frames held, a first block of 576 gives 476 and the next, with 676 queued, gives
    // 576.
    long give = count - hold;
    const long room = 2L * numsamples;
    give = give < 0 ? 0 : (give > room ? room : give);
    for (long i = 0; i < give; ++i) {
        samples[2 * i] = ring[2 * first];
        samples[2 * i + 1] = ring[2 * first + 1];
        first = (first + 1) % kRingFrames;
    }
    count -= give;
    return static_cast<int>(give);
}
