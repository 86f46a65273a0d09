#pragma once
// The example plug-in's effect: a gain and a stereo width on 16-bit samples. The configuration
// dialog sets the parameters on the GUI thread while the host's audio thread calls Process; they
// are atomics, read once per block, so a block is processed with one setting throughout and the
// audio path takes no lock.
//
// Per stereo frame, with mid = (L + R) / 2 and side = (L - R) / 2:
//   L' = gain * (mid + width * side),  R' = gain * (mid - width * side)
// rounded to the nearest integer (halves away from zero) and saturated to 16 bits. Width 0 is
// mono, 1 leaves the image as it is, 2 doubles the side signal. One channel gets the gain only;
// of more than two, the first two are a stereo pair and the rest get the gain only.

#include <atomic>

class StereoEffect {
public:
    static const int kMaxGainPercent = 400;
    static const int kMaxWidthPercent = 200;

    StereoEffect();

    // Values are clamped to 0..kMaxGainPercent and 0..kMaxWidthPercent. Any thread.
    void SetGainPercent(int percent);
    void SetWidthPercent(int percent);
    int GainPercent() const { return gainPercent.load(std::memory_order_relaxed); }
    int WidthPercent() const { return widthPercent.load(std::memory_order_relaxed); }

    // Processes frames interleaved frames of channels 16-bit samples in place. Audio thread.
    void Process(short* samples, int frames, int channels) const;

private:
    std::atomic<int> gainPercent;
    std::atomic<int> widthPercent;
};
