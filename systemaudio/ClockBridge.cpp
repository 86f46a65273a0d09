/*
 * Carries recorded frames from Push to TakeBlock, at a ratio that Needed refreshes once per block
 * from the fill level. Call Needed before TakeBlock: both choose between bypass and resampling by
 * the same stored ratio.
 */
#include "ClockBridge.h"

#include <algorithm>

ClockBridge::ClockBridge() : blockFrames(0), ratio(1.0) {}

void ClockBridge::Allocate(long capacity, double rate, long block, long period) {
    blockFrames = block;
    fifo.Allocate(capacity);
    resampler.Allocate(block);
    control.Configure(rate, block, period);
    Clear();
}

void ClockBridge::Clear() {
    fifo.Clear();
    resampler.Reset();
    control.Restart();
    ratio = 1.0;
}

long ClockBridge::Push(const float* interleaved, long frames, long long nowNs) {
    long pushed = fifo.Push(interleaved, frames);
    // The control loop is told what fitted, not what was offered.
    control.PacketArrived(pushed, nowNs);
    return pushed;
}

long ClockBridge::PushSilence(long frames) { return fifo.PushSilence(frames); }

void ClockBridge::Discard(long frames) { fifo.Discard(frames); }

long ClockBridge::Needed(long long nowNs) {
    // Frames held in the resampler count towards the level too.
    ratio = control.Update(static_cast<double>(fifo.Available()) + resampler.Lookahead(), nowNs);
    long correction = control.TakeCorrection();
    // A positive correction drops that many of the oldest frames, at most what is there; -20
    // appends 20 frames of silence.
    if (correction > 0) {
        fifo.Discard(std::min(correction, fifo.Available()));
    } else if (correction < 0) {
        fifo.PushSilence(-correction);
    }
    if (ratio == 1.0 && !resampler.Resampling()) {
        return blockFrames;
    }
    return resampler.InputWanted(blockFrames, ratio);
}

void ClockBridge::TakeBlock(float* left, float* right) {
    if (ratio == 1.0 && !resampler.Resampling()) {
        // Bypassed: the recorded frames as they are, bit for bit.
        fifo.Pop(left, right, blockFrames);
        resampler.Remember(left, right, blockFrames);
        return;
    }
    long wanted = resampler.InputWanted(blockFrames, ratio);
    float* inLeft = nullptr;
    float* inRight = nullptr;
    resampler.AppendSpace(wanted, &inLeft, &inRight);
    // If the FIFO runs short, zeros fill the rest: wanted 130 with 128 available leaves 2 silent
    // frames.
    long taken = std::min(wanted, fifo.Available());
    fifo.Pop(inLeft, inRight, taken);
    std::fill(inLeft + taken, inLeft + wanted, 0.0f);
    std::fill(inRight + taken, inRight + wanted, 0.0f);
    resampler.Appended(wanted);
    resampler.Produce(left, right, blockFrames, ratio);
}
