#include "ClockBridge.h"

#include <algorithm>
#include <cmath>

namespace {

// A crossfade or a fade takes this long, in seconds.
const double kFadeSeconds = 0.005;
// A glide's ratio rises to this far above the control loop's and comes back down, each within
// this long: 5 ms taken out in 1.26 s. The sum stays within what the resampler allows.
const double kGlideDeviation = 0.0045;
const double kGlideRampSeconds = 0.15;

}  // namespace

ClockBridge::ClockBridge()
    : rate(44100.0), blockFrames(0), fadeFrames(0), ratio(1.0), glideLeft(0.0),
      glideDeviation(0.0), blockGlide(0.0), glided(0.0), newestLeft(0.0f), newestRight(0.0f) {}

void ClockBridge::Allocate(long capacity, double frameRate, long block, long period) {
    rate = frameRate;
    blockFrames = block;
    fadeFrames = std::max(1L, static_cast<long>(std::lround(kFadeSeconds * rate)));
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
    glideLeft = 0.0;
    glideDeviation = 0.0;
    blockGlide = 0.0;
    glided = 0.0;
    newestLeft = newestRight = 0.0f;
}

long ClockBridge::Push(const float* interleaved, long frames, long long nowNs) {
    long pushed = fifo.Push(interleaved, frames);
    // The control loop is told what fitted, not what was offered.
    control.PacketArrived(pushed, nowNs);
    return pushed;
}

long ClockBridge::PushSilence(long frames) {
    long pushed = 0;
    if (fifo.Available() > 0) {
        fifo.FadeOutNewest(fadeFrames);
    } else {
        // Nothing left to fade: the silence starts where the frame that went last left off.
        pushed = fifo.PushFadingFrom(newestLeft, newestRight, std::min(frames, fadeFrames));
    }
    pushed += fifo.PushSilence(frames - pushed);
    fifo.FadeInNext(fadeFrames);
    return pushed;
}

void ClockBridge::Drop(long frames) { fifo.DropCrossfaded(frames, fadeFrames); }

void ClockBridge::GlideOut(long frames) { glideLeft += static_cast<double>(std::max(0L, frames)); }

double ClockBridge::GlideDeviation(double controlRatio) {
    if (glideLeft <= 0.0) {
        return 0.0;
    }
    // Up at a steady slope, held, and down again just in time: the frames a block takes out are
    // its deviation times its frames, and coming down from d takes out d * d / (2 * slope).
    double block = static_cast<double>(blockFrames);
    double slope = kGlideDeviation * (block / rate) / kGlideRampSeconds;  // per block
    double highest =
        std::max(0.0, std::min(kGlideDeviation, 1.0 + SincResampler::kMaxDeviation - controlRatio));
    double stopping = glideDeviation * glideDeviation / (2.0 * slope) * block;
    double next = glideLeft - glideDeviation * block <= stopping ? glideDeviation - slope
                                                                 : glideDeviation + slope;
    next = std::min(highest, std::max(slope, next));
    if (next * block >= glideLeft) {
        next = glideLeft / block;  // the last block takes what is left, to the frame
    }
    return next;
}

long ClockBridge::Needed(long long nowNs) {
    // The frames glides took out stay in the level the control loop sees: it keeps to its target.
    double level = static_cast<double>(fifo.Available()) + resampler.Lookahead() + glided;
    double controlRatio = control.Update(level, nowNs);
    long correction = control.TakeCorrection();
    if (correction > 0) {
        Drop(std::min(correction, fifo.Available()));
    } else if (correction < 0) {
        PushSilence(-correction);
    }
    // Asked again for the same block (it waited for its frames), this answers the same.
    blockGlide = GlideDeviation(controlRatio);
    ratio = controlRatio + blockGlide;
    if (ratio == 1.0 && !resampler.Resampling()) {
        return blockFrames;
    }
    return resampler.InputWanted(blockFrames, ratio);
}

void ClockBridge::TakeBlock(float* left, float* right) {
    if (blockGlide > 0.0) {
        double taken = blockGlide * static_cast<double>(blockFrames);
        glided += taken;
        glideLeft = taken >= glideLeft ? 0.0 : glideLeft - taken;
        glideDeviation = glideLeft > 0.0 ? blockGlide : 0.0;
        blockGlide = 0.0;
    }
    if (ratio == 1.0 && !resampler.Resampling()) {
        // Bypassed: the recorded frames as they are, bit for bit.
        fifo.Pop(left, right, blockFrames);
        resampler.Remember(left, right, blockFrames);
        newestLeft = left[blockFrames - 1];
        newestRight = right[blockFrames - 1];
        return;
    }
    long wanted = resampler.InputWanted(blockFrames, ratio);
    float* inLeft = nullptr;
    float* inRight = nullptr;
    resampler.AppendSpace(wanted, &inLeft, &inRight);
    long taken = std::min(wanted, fifo.Available());
    fifo.Pop(inLeft, inRight, taken);
    std::fill(inLeft + taken, inLeft + wanted, 0.0f);
    std::fill(inRight + taken, inRight + wanted, 0.0f);
    if (wanted > 0) {
        newestLeft = inLeft[wanted - 1];
        newestRight = inRight[wanted - 1];
    }
    resampler.Appended(wanted);
    resampler.Produce(left, right, blockFrames, ratio);
}
