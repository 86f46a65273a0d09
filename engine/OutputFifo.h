#pragma once
// The plug-in's own stream on its way to the outputs. A plug-in answers how many frames its block
// now holds: fewer than it was given, or none, while it looks ahead; anything up to twice the
// block while it stretches time. The FIFO takes those frames in and hands the outputs exactly
// one block's worth per driver block:
// - While fewer than a block's worth wait, the outputs get silence and the frames stay: before
//   the stream begins, and whenever it runs short, the output is held back (its delay grows by
//   the shortfall) rather than cut into pieces.
// - After the outputs have taken their block, at most two blocks' worth wait. Beyond that the
//   oldest waiting frames, the ones that would play next, are dropped and counted, so that a
//   plug-in giving more than real time adds at most two blocks of delay.
// - A plug-in that answers the block's frame count with nothing waiting passes straight
//   through: no copy, no added delay.
// It also keeps whether the last block's outputs were such held-back silence, for a driver that
// asks (HeldBackMessage.h): a render leaves that silence out.
//
// Lives on the driver's thread alone: FifoPass runs inside the block callback and takes no lock
// and allocates nothing. The GUI thread attaches the storage (allocated with the sample block)
// before streaming starts and detaches it only after the driver has stopped.

#include <atomic>

struct OutputFifo {
    short* samples;  // interleaved stereo frames, capacity of them; the waiting ones in one run
    long capacity;   // frames
    long start;      // the first waiting frame
    long count;      // frames waiting
    // Frames dropped to bound the delay since EngineOpen, across new storage too. Written on the
    // driver's thread only; any thread may read it.
    std::atomic<long long> droppedFrames;
    // Frames of the last block the outputs got as silence because fewer than a block's worth
    // waited: the block's frames or 0. Written on the driver's thread only; any thread may read it.
    std::atomic<long> heldFrames;
};

// Frames of storage a FIFO needs beside a sample block with room for blockCapacity frames
// (twice the block or more): four times that, so that the run of waiting frames (up to four
// blocks' worth at once) moves back to the start of the storage seldom.
long long FifoFrameCapacity(long blockCapacity);

// Thread: GUI, while the driver is stopped. Real time: no. The FIFO is empty, with storage for
// capacity frames (null and 0 for none, before the storage is freed), and nothing is held back.
// The drop count stays.
void FifoAttach(OutputFifo* fifo, short* samples, long capacity);

// Thread: driver, once per block that went through the plug-in. Real time: yes (no lock, no
// allocation, no system call).
// The first given frames of block (0 to 2 x frames) are what the plug-in gave; block has room for
// at least frames frames. Answers where the outputs find this block's frames frames: block itself
// when it passes straight through or is silence, or the FIFO's storage, valid until the next call.
const short* FifoPass(OutputFifo* fifo, short* block, long given, long frames);

// Thread: driver, once per block that did not go through the plug-in (none, a fault, a stop).
// Real time: yes (no lock, no allocation, no system call). Nothing of that block was held back.
void FifoBypass(OutputFifo* fifo);
