#pragma once
// The recorded frames' way to the blocks (ClockBridge) on a synthetic clock: a recording device
// that delivers packets of a 1 kHz tone on a clock skewed by some ppm, and a playback device that
// takes blocks on the nominal one, both at exact times computed, not measured. What comes out is
// judged by its THD+N: the residue after the best-fitting sine, in short windows, as a meter with
// a tracking notch would see it.

#include <vector>

struct DriftRunFigures {
    double worstThdNDb;   // over the windows of the judged stretch
    double meanRatio, lowestRatio, highestRatio;
    double steepestPpmPerSecond;  // the ratio's fastest change over the judged stretch
    long shortBlocks;     // blocks of the judged stretch that found the FIFO short
    long jumps;           // corrections the control loop asked for
    bool ratioAlwaysOne;  // every block at exactly 1
    bool bitExact;        // the output is the input, frame for frame, at one latency
    double levelErrorFrames;  // the FIFO's level against its target at the end
};

struct DriftRun {
    double skewPpm = 200.0;
    double seconds = 150.0;
    double judgeFromSeconds = 120.0;  // the control loop has settled by then
    long blockFrames = 441;
    long packetFrames = 441;
    double jitterMs = 0.0;  // of the packets' arrival, random
    double amplitude = 0.5;
    // Playback stalls once, at this second, for this long (0: never).
    double stallAtSeconds = 0.0;
    double stallMs = 0.0;
    // Playback moves to a moment at random within this band (0: never) this often, and stays
    // there: a level that steps and wanders, as one clock's does under Wine.
    double wanderMs = 0.0;
    double wanderEverySeconds = 2.0;

    DriftRunFigures Run() const;
};

// THD+N in dB of samples against the best-fitting sine near frequency (in cycles per sample).
double ThdNDb(const float* samples, long count, double frequency);
