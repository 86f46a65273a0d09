#include "DriftControl.h"

#include <algorithm>
#include <cmath>

#include "SincResampler.h"

namespace {

// The level is low-passed with this time constant, in seconds; jumps are seen on a faster one.
const double kSmoothingSeconds = 2.0;
const double kFastSeconds = 0.1;
// How much of the way from when a packet was due to when it came the recording's timeline moves.
const double kArrivalFollowing = 0.05;
// The target is the smoothed level after this long.
const double kLearningSeconds = 1.5;
// Out of the dead band for this long, and moving away the way drift does, before the loop takes
// over: a level that jumped and stays (a stall, an underrun on one clock) is no drift.
const double kEngageSeconds = 15.0;
// Drift moves the level along a straight line: over the seconds of the history, the line that
// fits their mean levels best rises or falls by at least this much per second (about 45 ppm at
// 44100 Hz: one clock's level wanders by about as much as 25 ppm moves it), by no more than two
// clocks this far apart make it, and the levels stay close to it. Under Wine one clock's level
// steps and wanders by whole packets as the sound server's buffer fills and empties, which no
// line fits.
const double kMinDriftFramesPerSecond = 2.0;
const double kMaxDriftPpm = 500.0;
// And the level is this share of a period (or block) away from the target at least: one clock's
// level under Wine wanders by up to about that much within the dead band's reach.
const double kEngageShareOfPeriod = 0.75;
// The levels' RMS distance from the line, as a share of the dead band.
const double kMaxResidualShare = 0.25;
// The loop's natural frequency (rad/s) and damping: slow, so that the ratio glides and the noise
// left in the level hardly moves it.
const double kNaturalFrequency = 2.0 * 3.14159265358979323846 / 40.0;
const double kDamping = 0.9;
// The time constant, in seconds, with which the ratio follows what the loop asks for.
const double kGlideSeconds = 2.0;

}  // namespace

DriftControl::DriftControl()
    : rate(44100.0), blockFrames(0), periodFrames(0), deadBand(0.0), jumpBand(0.0),
      engageBand(0.0), phase(Phase::Learning), relearning(false), started(false), learned(0.0),
      smoothed(0.0), fast(0.0), target(0.0), history{}, historyNext(0), historyCount(0),
      sinceSample(0.0), sampleSum(0.0),
      outside(0.0), integral(0.0), ratio(1.0), correction(0), lastPacketFrames(0),
      lastPacketNs(0), lastUpdateNs(0), lowest(1.0), highest(1.0), jumps(0) {}

void DriftControl::Configure(double sampleRate, long block, long period) {
    rate = sampleRate;
    blockFrames = block;
    periodFrames = period;
    // The level seen at a block moves by whole blocks and packets, which the pending frames and
    // the smoothing mostly hide: a quarter of a period is well outside what is left of that.
    deadBand = std::max(32.0, 0.25 * static_cast<double>(std::max(block, period)));
    jumpBand = deadBand + 2.0 * static_cast<double>(std::max(block, period));
    engageBand =
        std::max(deadBand, kEngageShareOfPeriod * static_cast<double>(std::max(block, period)));
    Restart();
}

void DriftControl::Restart() {
    phase = Phase::Learning;
    relearning = false;
    sinceSample = 0.0;
    sampleSum = 0.0;
    historyNext = 0;
    historyCount = 0;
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
    // When the packet was complete on the recording clock: its frames after the last one's, drawn
    // slowly towards the arrivals and never after this one, so that the jitter of the arrivals
    // stays out of the level.
    double expected = static_cast<double>(lastPacketNs) + static_cast<double>(frames) * 1e9 / rate;
    double now = static_cast<double>(nowNs);
    if (lastPacketFrames == 0 || std::fabs(now - expected) > 4.0 * frames * 1e9 / rate) {
        expected = now;  // the first packet, or one after a gap
    }
    expected += (now - expected) * kArrivalFollowing;
    lastPacketNs = static_cast<long long>(std::min(now, expected));
    lastPacketFrames = frames;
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

    if (phase == Phase::Learning || relearning) {
        learned += seconds;
        if (learned >= kLearningSeconds) {
            target = smoothed;
            outside = 0.0;
            relearning = false;
            if (phase == Phase::Learning) {
                phase = Phase::Holding;
            }
        }
        return phase == Phase::Following ? ratio : 1.0;
    }

    // While the loop follows drift it pulls the level back itself; only a far jump is taken out.
    double band = phase == Phase::Following ? 3.0 * jumpBand : jumpBand;
    if (std::fabs(fast - target) > band && correction == 0) {
        // Not drift: take the frames out, or put them back, at once, as many as the level is off
        // now.
        correction = static_cast<long>(std::lround(level - target));
        fast = smoothed = target;
        return phase == Phase::Following ? ratio : 1.0;
    }
    double error = smoothed - target;
    if (phase == Phase::Holding) {
        // The mean level of each second, for the line drift follows.
        sinceSample += seconds;
        sampleSum += level * seconds;
        bool sampled = sinceSample >= 1.0;
        if (sampled) {
            history[historyNext] = sampleSum / sinceSample;
            historyNext = (historyNext + 1) % kHistory;
            historyCount = std::min(historyCount + 1, kHistory);
            sinceSample = 0.0;
            sampleSum = 0.0;
        }
        outside = std::fabs(error) > deadBand ? outside + seconds : 0.0;
        // The history changes once a second, and so does what it says.
        if (!sampled || outside < kEngageSeconds || historyCount < kHistory) {
            return 1.0;
        }
        double slope = 0.0;
        if (std::fabs(error) < engageBand || !Drifting(error, &slope)) {
            SettleLevel();
            return 1.0;
        }
        phase = Phase::Following;
        // The loop starts out asking for the drift the slope shows, and the ratio glides there
        // from 1.
        double w = kNaturalFrequency;
        integral = (slope - 2.0 * kDamping * w * error) / (w * w);
    }
    // Recorded frames come in faster than they are played when the level rises: take more of
    // them per played frame.
    double limit = SincResampler::kMaxDeviation;
    double w = kNaturalFrequency;
    double maxIntegral = limit * rate / (w * w);
    double nextIntegral =
        std::max(-maxIntegral, std::min(maxIntegral, integral + error * seconds));
    double wanted = (2.0 * kDamping * w * error + w * w * nextIntegral) / rate;
    wanted = std::max(-limit, std::min(limit, wanted));
    if (std::fabs(wanted) < limit) {
        integral = nextIntegral;  // held at the limit, so as not to overshoot
    }
    // The ratio follows what the loop asks for through a low pass of its own: the steps the
    // level makes from block to block would otherwise wobble the pitch.
    double glide = 1.0 - std::exp(-seconds / kGlideSeconds);
    ratio += (1.0 + wanted - ratio) * glide;
    lowest = std::min(lowest, ratio);
    highest = std::max(highest, ratio);
    return ratio;
}

void DriftControl::FitHistory(long first, long count, double* slope, double* residual) const {
    // Least squares over count seconds of the ring, from the first-oldest on.
    const double n = static_cast<double>(count);
    double meanX = (n - 1.0) / 2.0, meanY = 0.0;
    for (long i = 0; i < count; ++i) {
        meanY += history[(historyNext + first + i) % kHistory];
    }
    meanY /= n;
    double sxy = 0.0, sxx = 0.0;
    for (long i = 0; i < count; ++i) {
        double x = static_cast<double>(i) - meanX;
        sxy += x * (history[(historyNext + first + i) % kHistory] - meanY);
        sxx += x * x;
    }
    *slope = sxy / sxx;
    double squares = 0.0;
    for (long i = 0; i < count; ++i) {
        double off = history[(historyNext + first + i) % kHistory] - meanY -
                     *slope * (static_cast<double>(i) - meanX);
        squares += off * off;
    }
    *residual = std::sqrt(squares / n);
}

bool DriftControl::Drifting(double error, double* wholeSlope) const {
    // The whole history, and each of its thirds at half the pace at least: one clock's level
    // steps now and then and stays, which leaves some third flat.
    const long third = kHistory / 3;
    const long parts[4][2] = {{0, kHistory}, {0, third}, {third, third}, {2 * third, third}};
    double maxSlope = kMaxDriftPpm * 1e-6 * rate;
    for (long part = 0; part < 4; ++part) {
        double slope = 0.0, residual = 0.0;
        FitHistory(parts[part][0], parts[part][1], &slope, &residual);
        double minSlope = part == 0 ? kMinDriftFramesPerSecond : 0.5 * kMinDriftFramesPerSecond;
        if (slope * error <= 0.0 || std::fabs(slope) < minSlope || std::fabs(slope) > maxSlope ||
            residual > kMaxResidualShare * deadBand) {
            return false;
        }
        if (part == 0) {
            *wholeSlope = slope;
        }
    }
    return true;
}

void DriftControl::Relearn() {
    if (phase == Phase::Learning) {
        return;  // learning anyway
    }
    relearning = true;
    learned = 0.0;
    historyCount = 0;  // the slope starts afresh too
    started = false;  // the smoothing starts from the next level, not from the old one
    correction = 0;
}

void DriftControl::SettleLevel() {
    // The level moved (a stall, Wine's sound server holding more after an underrun of its own)
    // and has stayed there for the last third of the history: that is the level to keep from
    // now on. Taking the frames out again would bring the latency back down, but under Wine the
    // server then runs dry at once and fills itself up again, a glitch more for nothing.
    double slope = 0.0, residual = 0.0;
    FitHistory(2 * (kHistory / 3), kHistory / 3, &slope, &residual);
    if (std::fabs(slope) >= 0.5 * kMinDriftFramesPerSecond ||
        residual > kMaxResidualShare * deadBand) {
        return;
    }
    target = smoothed;
    outside = 0.0;
    historyCount = 0;
}

long DriftControl::TakeCorrection() {
    long frames = correction;
    if (frames != 0) {
        correction = 0;
        ++jumps;
    }
    return frames;
}
