#pragma once
// A windowed-sinc resampler for two channels that runs at a ratio which may change from block to
// block: it absorbs the small difference between a recording clock and a playback clock. Each
// output frame is the input interpolated at a fractional position that advances by the ratio
// (input frames per output frame); the kernel's phases are tabulated once and interpolated
// linearly between them.
//
// Until the first block at a ratio other than 1 the resampler is bypassed: the caller copies its
// input through unchanged, bit-exact, and hands it to Remember, so that resampling can start
// later without a jump. Once resampling has started it goes on until Reset, even at ratio 1,
// since leaving it at a fractional position would shift the audio by a part of a frame; at ratio
// 1 on a whole frame (a glide that took out whole frames) it copies its input, bit for bit.
//
// Its rooms are made once, by Allocate; afterwards nothing allocates.

#include <vector>

class SincResampler {
public:
    // Frames on either side of the output's position that the kernel reads.
    static const long kHalfTaps = 48;
    static const long kTaps = 2 * kHalfTaps;
    static const long kPhases = 512;
    // How far the ratio may ever stray from 1.
    static const double kMaxDeviation;

    SincResampler();

    // Thread: host (buffers created, not streaming). Real time: no. Makes room for blocks of up
    // to maxOutputFrames and forgets everything.
    void Allocate(long maxOutputFrames);
    // Thread: host, or the stream thread before its first block. Real time: yes. Forgets the
    // input and bypasses again.
    void Reset();

    // Thread: stream. Real time: yes (no lock, no allocation, no system call), as are those below.
    bool Resampling() const { return resampling; }
    // While bypassed: the frames the caller copied through, kept as the history that resampling
    // starts from.
    void Remember(const float* left, const float* right, long frames);
    // The input frames that Produce needs appended before it can make outputFrames at ratio.
    long InputWanted(long outputFrames, double ratio) const;
    // Room for frames input frames at the end of the held input; Appended says they are there.
    void AppendSpace(long frames, float** left, float** right);
    void Appended(long frames);
    // Makes outputFrames frames from the held input (InputWanted of them must be there) at ratio,
    // clamped to 1 +- kMaxDeviation; starts resampling for good.
    void Produce(float* left, float* right, long outputFrames, double ratio);

    // Frames held beyond the position of the next output frame, for the fill level.
    double Lookahead() const;

private:
    void BuildKernel();
    // Moves the frames still needed to the start of the held input.
    void Compact();

    std::vector<float> kernel;  // (kPhases + 1) rows of kTaps coefficients
    std::vector<float> weights;  // one output frame's interpolated kernel
    std::vector<float> held[2];  // input frames, per channel
    long capacity;
    long count;       // frames held
    double position;  // of the next output frame, in held frames
    bool resampling;
};
