#pragma once
// The control loop that keeps the FIFO between recording and playback at its level when the two
// devices run on clocks of their own (50 to 200 ppm apart is usual): it answers, block by block,
// the ratio at which the resampler takes recorded frames per played frame.
//
// The level it follows is the FIFO's, plus the frames the recording device has taken since its
// last packet (from the time that passed), so that the steps of whole packets arriving at their
// own moments do not look like drift. That level is smoothed, and its mean over the first second
// becomes the target. Within a dead band around it the ratio is exactly 1 and the audio is not
// touched: devices on one clock never leave it. A level well out of the band for a while that
// moves away along a straight line is drift, and the loop takes over for good: the ratio follows
// a course worked out from the line's slope that brings the level back to the target as it comes
// to the skew (never more than twice the skew from 1), and a PI loop takes up what the course
// misses, with the ratio within 1 +- 0.5 %. One that moved once and stays is not drift (a stall,
// an underrun), and becomes the target. A level far out of the band at once is no drift but a
// jump (a stall, or frames lost): those frames are dropped (crossfaded) or inserted once.

class DriftControl {
public:
    DriftControl();

    // Thread: host (not streaming). Real time: no. The rate, the block and the device's period,
    // in frames; forgets everything.
    void Configure(double rate, long blockFrames, long periodFrames);
    // Thread: stream (before the first block). Real time: yes (no lock, no allocation, no system
    // call), as is every call below.
    void Restart();

    // A recording packet of frames went into the FIFO at nowNs.
    void PacketArrived(long frames, long long nowNs);
    // Before a block is taken: the FIFO holds available frames (with what the resampler holds
    // ahead) at nowNs. Answers the ratio for the block, exactly 1 while in the dead band.
    double Update(double available, long long nowNs);
    // Frames the driver should drop (positive) or insert as silence (negative) now, after a jump;
    // 0 mostly. Taking it tells the loop it was done.
    long TakeCorrection();
    // The driver moved the level on purpose (it queued more or less for playback, inserted or
    // dropped frames): the target is learnt again from the level that follows, and the ratio
    // stays as it is meanwhile.
    void Relearn();

    bool Following() const { return phase == Phase::Following; }
    double Target() const { return target; }
    double Level() const { return smoothed; }
    // The lowest and highest ratio answered since Restart.
    double LowestRatio() const { return lowest; }
    double HighestRatio() const { return highest; }
    long Jumps() const { return jumps; }

private:
    enum class Phase { Learning, Holding, Following };
    static const long kHistory = 30;  // seconds of mean levels, for the line drift follows

    // The line through count seconds of the history from its first-oldest on: its slope (frames
    // per second) and the levels' RMS distance from it.
    void FitHistory(long first, long count, double* slope, double* residual) const;
    // The level moves away from the target (error) as drift does, along one line; wholeSlope:
    // that line's, over the whole history.
    bool Drifting(double error, double* wholeSlope) const;
    // Out of the dead band and no drift: a level that has settled becomes the target.
    void SettleLevel();
    // Drift found, at slope frames per second: the course of the ratio from 1 to the skew.
    void PlanCourse(double slope);
    // The course's deviation of the ratio from 1, seconds after drift was found.
    double CourseDeviation(double seconds) const;
    // The level was moved on purpose: the course keeps to the target from now on.
    void EndCourse();

    double rate;
    long blockFrames;
    long periodFrames;
    double deadBand;   // frames either side of the target
    double jumpBand;   // frames beyond which a change is a jump
    double engageBand;  // frames off the target before drift is looked for

    Phase phase;
    bool relearning;   // learning a new target while holding or following
    bool started;      // a level was seen since Restart (or Relearn)
    double learned;    // seconds of level seen while learning
    double smoothed;   // the level, low-passed
    double fast;       // the level, low-passed less
    double target;
    double history[kHistory];  // the mean level of each second, a ring
    long historyNext;
    long historyCount;
    double sinceSample;        // seconds since the last of them
    double sampleSum;          // level x seconds since then
    double outside;    // seconds the level has been out of the dead band
    double integral;   // of the level's error against the course's, frames * seconds
    double feedback;   // the PI loop's share of the ratio, after its low pass
    double courseSkew;     // the skew the slope showed
    double coursePeak;     // the course's deviation at its height
    double courseHold;     // seconds it holds there
    double courseSeconds;  // since drift was found
    double courseLevel;    // the level the course makes, on the skew it assumes
    double courseSmoothed;  // that level, low-passed as the level is
    double ratio;
    long correction;
    long lastPacketFrames;
    long long lastPacketNs;
    long long lastUpdateNs;
    double lowest, highest;
    long jumps;
};
