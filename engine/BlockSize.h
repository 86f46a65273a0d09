#pragma once
// The size of every block, chosen from what the driver reports. Drivers misreport: a preferred
// size of 0 or below, one outside their own min..max, or one far beyond any real interface
// (2^30). The engine never trusts the preferred size alone.

// The largest block the engine works with: 32768 frames, 0.74 s at 44100 Hz, more than any
// interface offers. Its sample block (twice the frames, 4 bytes each) and the FIFO behind it stay
// far from any size that could wrap.
const long kMaxBlockFrames = 32768;

// The preferred size, clamped into min..max when the driver reports a range (1 <= min <= max)
// and into 1..kMaxBlockFrames. A range that does not reach into 1..kMaxBlockFrames, or a
// preferred size of 0 or below without a range, gives 0: no size the engine can stream with.
// Granularity is not consulted: min and max are sizes the driver allows.
long ChooseBlockFrames(long minSize, long maxSize, long preferredSize);
