#pragma once
// The frames the driver keeps in hand beyond a block, between recording and playback, with
// hysteresis: none at first, for the least latency; each time playback runs dry the margin grows
// by a step (up to a limit), and after a calm stretch without a dry run it shrinks by a step
// again, back to where it started, so that the latency a passing stall raised comes back down. A
// step back that is followed by a dry run within the calm stretch doubles the stretch (up to a
// limit), so that a machine that needs the wider margin keeps it instead of glitching every
// stretch.
//
// The margin is read by the host's thread (the latencies) while the stream thread changes it.

#include <atomic>

class LatencyMargin {
public:
    LatencyMargin();

    // Thread: host (not streaming). Real time: no. base: the margin at the start; step: what one
    // dry run adds; maximum: the widest margin; rate: frames per second.
    void Configure(long base, long step, long maximum, double rate);
    // Thread: host, before the stream starts. Real time: yes. Back to the base, counts cleared.
    void Restart();

    // Thread: any. Real time: yes.
    long Target() const { return target.load(); }
    long Step() const { return step; }

    // Thread: stream. Real time: yes (no lock, no allocation, no system call), as are those below.
    // Playback ran dry: answers whether the target grew.
    bool RanDry();
    // A block of frames was played: answers whether the target shrank.
    bool Played(long frames);

    long Raised() const { return raised; }
    long Lowered() const { return lowered; }
    double CalmSeconds() const { return calmFrames / rate; }

private:
    long base;
    long step;
    long maximum;
    double rate;
    std::atomic<long> target;
    double calmFrames;       // played without a dry run before a step back
    double sinceDry;         // frames played since the last dry run (or step back)
    bool steppedBack;        // the last change was a step back, within the calm stretch
    long raised;
    long lowered;
};
