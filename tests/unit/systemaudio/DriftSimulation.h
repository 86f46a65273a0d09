#pragma once
// The recorded frames' way to the blocks (ClockBridge) on a synthetic clock: a recording device
// that delivers packets of a tone (1 kHz) on a clock skewed by some ppm, and a playback device that
// takes blocks on the nominal one, both at exact times computed, not measured. What comes out is
// judged by its THD+N: the residue after the best-fitting sine, in short windows, as a meter with
// a tracking notch would see it.

#include <vector>

struct DriftRunFigures {
    double worstThdNDb;   // over the windows of the judged stretch
    double meanRatio, lowestRatio, highestRatio;  // the mean over the judged stretch, the range
                                                  // over the whole run
    double steepestPpmPerSecond;  // the ratio's fastest change over the judged stretch
    long shortBlocks;     // blocks of the judged stretch that found the FIFO short
    long jumps;           // corrections the control loop asked for
    bool ratioAlwaysOne;  // every block at exactly 1
    bool bitExact;        // the output is the input, frame for frame, at one latency
    double levelErrorFrames;  // the FIFO's level against its target at the end
    // The whole transient of the ratio, from the first block: its largest distance from 1, when
    // it first left 1 and when it came within kSettledPpm of the skew for good (seconds since
    // playback started; -1: never).
    double peakDeviationPpm;
    double engagedAtSeconds;
    double settledAtSeconds;
    std::vector<double> ratioEachSecond;  // at the first block of each second
    // The largest step from one output sample to the next, and the tone's own largest.
    double largestStep;
    double toneStep;
    // With a glide: the output is the recording, frame for frame at the new latency, from two
    // seconds after the glide began on.
    bool bitExactAfterGlide;
};

// The ratio has settled once it stays this close to the skew: 5 % of 200 ppm, beyond what the
// packets' jitter of up to 1 ms leaves in it.
const double kSettledPpm = 10.0;

struct DriftRun {
    double skewPpm = 200.0;
    double seconds = 150.0;
    double judgeFromSeconds = 120.0;  // the control loop has settled by then
    long blockFrames = 441;
    long packetFrames = 441;
    double jitterMs = 0.0;  // of the packets' arrival, random
    double amplitude = 0.5;
    // The tone's frequency: at 1 kHz every packet and block of 441 frames starts on a zero
    // crossing, and a cut of a whole number of milliseconds meets the tone's own phase again.
    double toneHz = 1000.0;
    // Playback stalls once, at this second, for this long (0: never).
    double stallAtSeconds = 0.0;
    double stallMs = 0.0;
    // Playback moves to a moment at random within this band (0: never) this often, and stays
    // there: a level that steps and wanders, as one clock's does under Wine.
    double wanderMs = 0.0;
    double wanderEverySeconds = 2.0;
    // Playback starts with this many frames more in hand (a latency margin), and the margin
    // steps back (ClockBridge::GlideOut) at this second by this many frames.
    long marginFrames = 0;
    double glideAtSeconds = 0.0;
    long glideFrames = 0;
    // The recording loses this much audio once, at this second: its packets never come.
    double lossAtSeconds = 0.0;
    double lossMs = 0.0;

    DriftRunFigures Run() const;
};

// THD+N in dB of samples against the best-fitting sine near frequency (in cycles per sample).
double ThdNDb(const float* samples, long count, double frequency);
