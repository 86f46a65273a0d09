#include "DriftControl.h"

#include <algorithm>
#include <cmath>

#include "SincResampler.h"

namespace {

// The level is low-passed with this time constant, in seconds; jumps are seen on a faster one.
const double kSmoothingSeconds = 2.0;
const double kFastSeconds = 0.1;
// The target is the smoothed level after this long.
const double kLearningSeconds = 1.5;
// Out of the dead band for this long before the loop takes over.
const double kEngageSeconds = 2.0;
// The loop's natural frequency (rad/s) and damping: slow, so that the ratio glides and the noise
// left in the level hardly moves it.
const double kNaturalFrequency = 2.0 * 3.14159265358979323846 / 40.0;
const double kDamping = 0.9;
// The ratio moves by at most this much per second: a tone's pitch changing faster within the
// tenth of a second a meter looks at would show up as distortion.
const double kMaxSlewPerSecond = 10e-6;

}  // namespace

DriftControl::DriftControl()
    : rate(44100.0), blockFrames(0), periodFrames(0), deadBand(0.0), jumpBand(0.0),
      phase(Phase::Learning), started(false), learned(0.0), smoothed(0.0), fast(0.0), target(0.0),
      outside(0.0), integral(0.0), ratio(1.0), correction(0), lastPacketFrames(0),
      lastPacketNs(0), lastUpdateNs(0), lowest(1.0), highest(1.0), jumps(0) {}

void DriftControl::Configure(double sampleRate, long block, long period) {
    rate = sampleRate;
    blockFrames = block;
    periodFrames = period;
    // The level seen at a block moves by whole blocks and packets, which the pending frames and
    // the smoothing mostly hide: a quarter of a period is well outside what is left of that, and
    // 200 ppm takes about three seconds to cross it at 44100 Hz with a 10 ms period.
    deadBand = std::max(32.0, 0.25 * static_cast<double>(std::max(block, period)));
    jumpBand = 2.0 * deadBand + 0.25 * static_cast<double>(std::max(block, period));
    Restart();
}

void DriftControl::Restart() {
    phase = Phase::Learning;
    started = false;
    learned = 0.0;
    smoothed = 0.0;
    fast = 0.0;
    target = 0.0;
    outside = 0.0;
    integral = 0.0;
    ratio = 1.0;
    correction = 0;
    lastPacketFrames = 0;
    lastPacketNs = 0;
    lastUpdateNs = 0;
    lowest = highest = 1.0;
    jumps = 0;
}

void DriftControl::PacketArrived(long frames, long long nowNs) {
    lastPacketFrames = frames;
    lastPacketNs = nowNs;
}

double DriftControl::Update(double available, long long nowNs) {
    // Recorded since the last packet and on its way: at most one packet's worth.
    double pending = 0.0;
    if (lastPacketFrames > 0 && nowNs > lastPacketNs) {
        pending = std::min(static_cast<double>(lastPacketFrames),
                           static_cast<double>(nowNs - lastPacketNs) * 1e-9 * rate);
    }
    double level = available + pending;
    double seconds = static_cast<double>(blockFrames) / rate;
    if (started && nowNs > lastUpdateNs) {
        seconds = std::min(0.5, static_cast<double>(nowNs - lastUpdateNs) * 1e-9);
    }
    lastUpdateNs = nowNs;
    if (!started) {
        smoothed = fast = level;
        started = true;
    } else {
        smoothed += (level - smoothed) * (1.0 - std::exp(-seconds / kSmoothingSeconds));
        fast += (level - fast) * (1.0 - std::exp(-seconds / kFastSeconds));
    }

    if (phase == Phase::Learning) {
        learned += seconds;
        if (learned >= kLearningSeconds) {
            target = smoothed;
            phase = Phase::Holding;
        }
        return 1.0;
    }

    if (std::fabs(fast - target) > jumpBand && correction == 0) {
        // Not drift: take the frames out, or put them back, at once, as many as the level is off
        // now.
        correction = static_cast<long>(std::lround(level - target));
        fast = smoothed = target;
        return phase == Phase::Following ? ratio : 1.0;
    }
    double error = smoothed - target;
    if (phase == Phase::Holding) {
        outside = std::fabs(error) > deadBand ? outside + seconds : 0.0;
        if (outside < kEngageSeconds) {
            return 1.0;
        }
        phase = Phase::Following;
        // The loop starts from the ratio it has, 1, not with a step.
        integral = -2.0 * kDamping * error / kNaturalFrequency;
    }
    // Recorded frames come in faster than they are played when the level rises: take more of
    // them per played frame.
    double limit = SincResampler::kMaxDeviation;
    double w = kNaturalFrequency;
    double maxIntegral = limit * rate / (w * w);
    double nextIntegral =
        std::max(-maxIntegral, std::min(maxIntegral, integral + error * seconds));
    double wanted = (2.0 * kDamping * w * error + w * w * nextIntegral) / rate;
    double slew = kMaxSlewPerSecond * seconds;
    double current = ratio - 1.0;
    double deviation = std::max(current - slew, std::min(current + slew, wanted));
    deviation = std::max(-limit, std::min(limit, deviation));
    if (deviation == wanted || (wanted > deviation) != (error > 0.0)) {
        integral = nextIntegral;  // held while the ratio lags behind, so as not to overshoot
    }
    ratio = 1.0 + deviation;
    lowest = std::min(lowest, ratio);
    highest = std::max(highest, ratio);
    return ratio;
}

long DriftControl::TakeCorrection() {
    long frames = correction;
    if (frames != 0) {
        correction = 0;
        ++jumps;
    }
    return frames;
}
