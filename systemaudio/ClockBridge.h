#pragma once
// The recorded frames on their way to the blocks, when recording and playback run on clocks of
// their own: a FIFO filled packet by packet on the recording clock and emptied block by block on
// the playback clock, through a resampler whose ratio a control loop sets from the FIFO's level.
// With both on one clock the ratio stays exactly 1 and the frames come out unchanged.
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
    long PushSilence(long frames);
    // Forgets the oldest frames (at most Available).
    void Discard(long frames);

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
    const DriftControl& Control() const { return control; }

private:
    StereoFifo fifo;
    SincResampler resampler;
    DriftControl control;
    long blockFrames;
    double ratio;  // of the coming block
};
