#pragma once
// The test plug-in's delay of its stereo stream (TestPluginConfig::delayFrames): the frames it
// was given queue up, and each block gives back the oldest of them. Holding the newest frames
// back is a look-ahead (fewer frames answered at first); zeros queued ahead of the stream are a
// delay that answers the frame count throughout.
//
// One stream at a time, on the thread that calls ModifySamples; no allocation after the first
// Start.

class DelayLine {
public:
    DelayLine();

    // Empties the line for a delay of frames frames (0 to kTestPluginMaxDelay), held back or, with
    // byZeros, queued as zeros ahead of the stream.
    void Start(long frames, bool byZeros);
    bool Active() const { return delay > 0; }

    // Takes numsamples interleaved stereo frames from samples and writes there the frames it
    // gives, at most 2 x numsamples (the room the block has). Answers how many.
    int Process(short* samples, int numsamples);

private:
    void Push(short left, short right);

    long delay;
    long hold;   // frames kept back behind those given: delay, or 0 with zeros ahead
    long first;  // the oldest frame queued, in ring
    long count;  // frames queued
};
