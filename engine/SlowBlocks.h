#pragma once
// Counts the blocks whose plug-in call took longer than the block period: the driver's thread
// times each call with the time-stamp counter (CycleClock.h) and counts without a lock. The user
// is told once, when the plug-in was slow in at least half of the last 16 blocks: a slow block
// now and then (the driver's thread preempted, a plug-in warming up) says little, while a plug-in
// that cannot keep up is slow in most blocks, and one that works in bursts in every other.

#include <atomic>

const int kSlowBlocksWindow = 16;
const int kSlowBlocksToTell = 8;

struct SlowBlockCounter {
    unsigned long long periodTicks;  // the block period in CycleClockNow ticks; 0: none counts
    double periodMicroseconds;
    std::atomic<long> slowBlocks;    // written by the driver's thread only, read by any
    unsigned long recent;  // bit i: the block i blocks back was slow; driver's thread only
    bool told;             // driver's thread only
};

// Thread: GUI, while the driver is stopped (EngineOpen). Real time: no. Nothing counted, the user
// not told, no period.
void ClearSlowBlocks(SlowBlockCounter* counter);

// Thread: GUI, while the driver is stopped, whenever the block size is chosen (at set-up and
// after a reset). Real time: no (the first call in a process measures the time-stamp counter's
// rate for about 20 ms). A period of frames at sampleRate Hz; 0 frames or a rate of 0 count
// nothing. The recent blocks start afresh; the count, and whether the user was told, carry on.
void SetBlockPeriod(SlowBlockCounter* counter, long frames, double sampleRate);

// Thread: driver. Real time: yes (no lock, no allocation, no system call). Counts one plug-in
// call that took elapsedTicks. Answers true once, for the block from which on the user should be
// told.
bool CountPluginCall(SlowBlockCounter* counter, unsigned long long elapsedTicks);
