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
// Once drift is found, the ratio follows a course worked out at once from the slope and from how
// far the level is off: up to the skew and beyond it by this share of the skew, held there until
// the level is nearly back, and down to the skew, the level arriving at its target as the ratio
// does. Each ramp is a raised cosine of this many seconds. At 200 ppm the level is 7.5 ms off
// when drift is found: back within 60 s, the ratio never more than twice the skew from 1.
const double kExcessShare = 0.9;
const double kRampSeconds = 5.0;
// What the course misses (the slope a little off, noise, a skew that changes) a PI loop on the
// level takes up. It compares the smoothed level with the course's level smoothed the same way,
// and its answer reaches the ratio through a low pass of its own (the steps the level makes from
// block to block would otherwise wobble the pitch): two 2 s lags, in its design from the start.
// Gain crossover at 0.035 rad/s, the integral's corner at 0.017 rad/s: 56 degrees of phase
// margin with both lags (the PI loop that did the whole transient before crossed over at
// 0.24 rad/s with 18 degrees: its ratio swung to 5.8 times the skew at 200 ppm and took 80 s to
// settle).
const double kProportional = 0.03;  // per second
const double kIntegralSeconds = 60.0;
// The time constant, in seconds, with which the PI loop's answer reaches the ratio.
const double kGlideSeconds = 2.0;

}  // namespace

DriftControl::DriftControl()
    : rate(44100.0), blockFrames(0), periodFrames(0), deadBand(0.0), jumpBand(0.0),
      engageBand(0.0), phase(Phase::Learning), relearning(false), started(false), learned(0.0),
      smoothed(0.0), fast(0.0), target(0.0), history{}, historyNext(0), historyCount(0),
      sinceSample(0.0), sampleSum(0.0),
      outside(0.0), integral(0.0), feedback(0.0), courseSkew(0.0), coursePeak(0.0),
      courseHold(0.0), courseSeconds(0.0), courseLevel(0.0), courseSmoothed(0.0), ratio(1.0),
      correction(0), lastPacketFrames(0),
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
    feedback = 0.0;
    courseSkew = coursePeak = courseHold = courseSeconds = 0.0;
    courseLevel = courseSmoothed = 0.0;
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
            if (phase == Phase::Following) {
                EndCourse();
            }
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
        if (phase == Phase::Following) {
            EndCourse();
        }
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
        PlanCourse(slope);
    }
    // Recorded frames come in faster than they are played when the level rises: take more of
    // them per played frame. The course first, and the level it makes, smoothed as the level is.
    double limit = SincResampler::kMaxDeviation;
    double planned = CourseDeviation(courseSeconds);
    bool coursing = courseSeconds < 2.0 * kRampSeconds + courseHold;
    courseSeconds += seconds;
    courseLevel += rate * (courseSkew - planned) * seconds;
    courseSmoothed +=
        (courseLevel - courseSmoothed) * (1.0 - std::exp(-seconds / kSmoothingSeconds));
    // Then the PI loop on what the course missed. Its integral starts once the course is over:
    // while the course runs, the level the FIFO holds near its floor (blocks that wait for their
    // frames) strays from the course's, and an integral of that would overshoot later.
    double missed = smoothed - courseSmoothed;
    double maxIntegral = limit * rate * kIntegralSeconds / kProportional;
    double nextIntegral = coursing ? integral
                                   : std::max(-maxIntegral,
                                              std::min(maxIntegral, integral + missed * seconds));
    double room = limit - std::fabs(planned);
    double wanted = kProportional * (missed + nextIntegral / kIntegralSeconds) / rate;
    if (std::fabs(wanted) < room) {
        integral = nextIntegral;  // held at the limit, so as not to overshoot
    }
    wanted = std::max(-room, std::min(room, wanted));
    double glide = 1.0 - std::exp(-seconds / kGlideSeconds);
    feedback += (wanted - feedback) * glide;
    if (coursing) {
        // While the course runs the ratio stays between 1 and twice the skew.
        double low = std::min(0.0, 2.0 * courseSkew), high = std::max(0.0, 2.0 * courseSkew);
        feedback = std::max(low - planned, std::min(high - planned, feedback));
    }
    ratio = 1.0 + planned + feedback;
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

void DriftControl::PlanCourse(double slope) {
    // The level now: the smoothed one lags a level that moves along a line by the smoothing's
    // time constant times its slope. The frames to bring back: from there to the target.
    courseSkew = slope / rate;
    courseLevel = smoothed + kSmoothingSeconds * slope;
    courseSmoothed = smoothed;
    courseSeconds = 0.0;
    integral = 0.0;
    feedback = 0.0;
    // In the direction of the drift: skew s, excess x above it, frames back e (in seconds of
    // ratio). The course brings back (x - s) / 2 * rise + x * hold + x / 2 * fall.
    double direction = courseSkew >= 0.0 ? 1.0 : -1.0;
    double skew = std::fabs(courseSkew);
    double back = direction * (courseLevel - target) / rate;
    double excess = kExcessShare * skew;
    double hold = (back - (excess - skew) * kRampSeconds / 2.0 - excess * kRampSeconds / 2.0) /
                  std::max(excess, 1e-12);
    if (hold < 0.0) {
        // Little to bring back: no hold, and a smaller excess.
        hold = 0.0;
        excess = std::max(0.0, (back + skew * kRampSeconds / 2.0) / kRampSeconds);
    }
    coursePeak = direction * (skew + excess);
    courseHold = hold;
}

double DriftControl::CourseDeviation(double seconds) const {
    // Raised cosines up to the peak and down to the skew, the hold between them.
    const double kPi = 3.14159265358979323846;
    if (seconds < kRampSeconds) {
        return coursePeak * (0.5 - 0.5 * std::cos(kPi * seconds / kRampSeconds));
    }
    seconds -= kRampSeconds + courseHold;
    if (seconds < 0.0) {
        return coursePeak;
    }
    if (seconds < kRampSeconds) {
        return coursePeak +
               (courseSkew - coursePeak) * (0.5 - 0.5 * std::cos(kPi * seconds / kRampSeconds));
    }
    return courseSkew;
}

void DriftControl::EndCourse() {
    // The level was moved (frames corrected, a target learnt anew): what the course still meant
    // to bring back is moot. What it asks beyond the skew now fades through the PI loop's low
    // pass, and the course keeps to the target from here on.
    double planned = CourseDeviation(courseSeconds);
    feedback += planned - courseSkew;
    coursePeak = courseSkew;
    courseHold = 0.0;
    courseSeconds = 2.0 * kRampSeconds;
    courseLevel = courseSmoothed = target;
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
