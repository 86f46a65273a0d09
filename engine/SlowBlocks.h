#pragma once
// Counts the blocks whose plug-in call took longer than the block period: the driver's thread
// measures each call with the performance counter and counts without a lock. The user is told
// once, when the plug-in was slow in at least half of the last 16 blocks: a slow block now and
// then (the driver's thread preempted, a plug-in warming up) says little, while a plug-in that
// cannot keep up is slow in most blocks, and one that works in bursts in every other.

#include <windows.h>

const int kSlowBlocksWindow = 16;
const int kSlowBlocksToTell = 8;

// Value-initialised at EngineOpen: nothing counted, the user not told, no period.
struct SlowBlockCounter {
    LONGLONG periodTicks;       // the block period in performance-counter ticks; 0: none counts
    double periodMicroseconds;
    volatile long slowBlocks;   // written by the driver's thread only
    unsigned long recent;       // bit i: the block i blocks back was slow; driver's thread only
    bool told;                  // driver's thread only
};

// GUI thread, while the driver is stopped, whenever the block size is chosen (at set-up and after
// a reset): a period of frames at sampleRate Hz; 0 frames or a rate of 0 count nothing. The recent blocks start
// afresh; the count, and whether the user was told, carry on.
void SetBlockPeriod(SlowBlockCounter* counter, long frames, double sampleRate);

// Driver's thread: counts one plug-in call that took elapsedTicks. Answers true once, for the
// block from which on the user should be told.
bool CountPluginCall(SlowBlockCounter* counter, LONGLONG elapsedTicks);
