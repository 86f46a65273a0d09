#include "LatencyMargin.h"

#include <algorithm>

namespace {

// A step back after this long without a dry run at first; the stretch doubles up to the longest.
const double kCalmSeconds = 15.0;
const double kLongestCalmSeconds = 120.0;

}  // namespace

LatencyMargin::LatencyMargin()
    : base(0), step(0), maximum(0), rate(44100.0), target(0), calmFrames(0.0), sinceDry(0.0),
      steppedBack(false), raised(0), lowered(0) {}

void LatencyMargin::Configure(long baseFrames, long stepFrames, long maximumFrames,
                              double frameRate) {
    base = baseFrames;
    step = std::max(1L, stepFrames);
    maximum = std::max(baseFrames, maximumFrames);
    rate = frameRate;
    Restart();
}

void LatencyMargin::Restart() {
    target = base;
    calmFrames = kCalmSeconds * rate;
    sinceDry = 0.0;
    steppedBack = false;
    raised = 0;
    lowered = 0;
}

bool LatencyMargin::RanDry() {
    if (steppedBack && sinceDry < calmFrames) {
        // The step back was one too many: wait longer before the next.
        calmFrames = std::min(kLongestCalmSeconds * rate, 2.0 * calmFrames);
    }
    steppedBack = false;
    sinceDry = 0.0;
    long now = target.load();
    if (now >= maximum) {
        return false;
    }
    target = std::min(maximum, now + step);
    ++raised;
    return true;
}

bool LatencyMargin::Played(long frames) {
    sinceDry += static_cast<double>(frames);
    long now = target.load();
    if (now <= base || sinceDry < calmFrames) {
        if (steppedBack && sinceDry >= calmFrames) {
            steppedBack = false;  // the step back held
        }
        return false;
    }
    target = std::max(base, now - step);
    ++lowered;
    sinceDry = 0.0;
    steppedBack = true;
    return true;
}
