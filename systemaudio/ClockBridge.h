#pragma once
// The recorded frames on their way to the blocks, when recording and playback run on clocks of
// their own: a FIFO filled packet by packet on the recording clock and emptied block by block on
// the playback clock, through a resampler whose ratio a control loop sets from the FIFO's level.
// With both on one clock the ratio stays exactly 1 and the frames come out unchanged.
//
// Nothing is cut on purpose: frames the latency margin gives back are taken out by resampling a
// little faster for about a second, a correction that must be immediate (a jump, frames dropped
// when the FIFO overflows) crossfades over 5 ms, and silence put in for frames that never came
// fades the audio out before it and in after it.
//
// Its rooms are made once, by Allocate; afterwards nothing allocates. One thread (the stream
// thread) uses it at a time, so it takes no lock.

#include "DriftControl.h"
#include "SincResampler.h"
#include "StereoFifo.h"

class ClockBridge {
public:
    ClockBridge();

    // Thread: host (not streaming). Real time: no. Room for capacity frames and blocks of
    // blockFrames at rate; period: the devices' period in frames. Empties everything.
    void Allocate(long capacity, double rate, long blockFrames, long periodFrames);
    // Thread: host, or the stream thread before its first block. Real time: yes. Empties
    // everything and starts the control loop afresh.
    void Clear();

    // Thread: stream. Real time: yes (no lock, no allocation, no system call), as are those below.
    long Available() const { return fifo.Available(); }
    long Room() const { return fifo.Room(); }
    // A recorded packet, at nowNs: appends up to frames interleaved frames (or silence); answers
    // how many fitted.
    long Push(const float* interleaved, long frames, long long nowNs);
    // Silence for frames that never came, after what the FIFO holds: that fades out before it
    // (or, with the FIFO empty, the frame taken last fades out at its start), and the frames
    // pushed next fade in.
    long PushSilence(long frames);
    // Drops frames (at most Available) at once, crossfaded.
    void Drop(long frames);
    // Takes frames out over about a second (a glide of the ratio, up to 0.45 % above what the
    // control loop asks), unseen by the control loop: the level it follows is the same after.
    void GlideOut(long frames);

    // Before a block: sets the block's ratio, carries out a correction the control loop asks for
    // (dropping or inserting frames, counted in Jumps), and answers the FIFO frames the block
    // needs.
    long Needed(long long nowNs);
    // Takes the block into two planar channels; Needed frames must be available.
    void TakeBlock(float* left, float* right);

    // The level moved on purpose (more or less queued for playback, frames inserted or dropped):
    // the control loop learns its target again.
    void LevelMoved() { control.Relearn(); }

    bool Resampling() const { return resampler.Resampling(); }
    double Ratio() const { return ratio; }
    // Frames a glide still has to take out.
    double Gliding() const { return glideLeft; }
    const DriftControl& Control() const { return control; }

private:
    // The ratio the glide adds to the block's, given the control loop's.
    double GlideDeviation(double controlRatio);

    StereoFifo fifo;
    SincResampler resampler;
    DriftControl control;
    double rate;
    long blockFrames;
    long fadeFrames;   // of a crossfade or a fade
    double ratio;      // of the coming block
    double glideLeft;  // frames still to take out
    double glideDeviation;  // of the last block taken
    double blockGlide;      // of the coming block
    double glided;     // frames taken out by glides since Clear, added back to the level
    float newestLeft, newestRight;  // the newest frame taken from the FIFO
};
