#include "SincResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const double SincResampler::kMaxDeviation = 0.005;

namespace {

const double kPi = 3.14159265358979323846;
// The kernel's cutoff, as a share of the input rate: the passband reaches about 19 kHz at
// 44100 Hz, and at the highest ratio the output's Nyquist frequency (0.4975) is already well into
// the stop band.
const double kCutoff = 0.465;
// The Kaiser window's shape: about 100 dB of stop-band attenuation.
const double kBeta = 10.0;
// A position this close to a whole frame is on it: what is left of the rounding of the positions
// a glide added up.
const double kWholeFrameTolerance = 1e-6;

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0, quarter = x * x / 4.0;
    for (int k = 1; k < 64 && term > 1e-20 * sum; ++k) {
        term *= quarter / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

}  // namespace

SincResampler::SincResampler() : capacity(0), count(0), position(0.0), resampling(false) {
    BuildKernel();
}

void SincResampler::BuildKernel() {
    kernel.assign(static_cast<size_t>((kPhases + 1) * kTaps), 0.0f);
    weights.assign(static_cast<size_t>(kTaps), 0.0f);
    double norm = BesselI0(kBeta);
    std::vector<double> row(static_cast<size_t>(kTaps));
    for (long p = 0; p <= kPhases; ++p) {
        // Row p is for an output frame p / kPhases of a frame after the input frame at tap
        // kHalfTaps - 1.
        double phase = static_cast<double>(p) / kPhases;
        double sum = 0.0;
        for (long j = 0; j < kTaps; ++j) {
            double x = static_cast<double>(j - (kHalfTaps - 1)) - phase;
            double edge = x / static_cast<double>(kHalfTaps);
            double window = std::fabs(edge) >= 1.0
                                ? 0.0
                                : BesselI0(kBeta * std::sqrt(1.0 - edge * edge)) / norm;
            double arg = 2.0 * kCutoff * x;
            double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
            row[static_cast<size_t>(j)] = 2.0 * kCutoff * sinc * window;
            sum += row[static_cast<size_t>(j)];
        }
        // Every phase passes a constant unchanged, so that the gain does not ripple as the
        // position moves through the phases.
        for (long j = 0; j < kTaps; ++j) {
            kernel[static_cast<size_t>(p * kTaps + j)] =
                static_cast<float>(row[static_cast<size_t>(j)] / sum);
        }
    }
}

void SincResampler::Allocate(long maxOutputFrames) {
    // Enough for the history, a block at the highest ratio with its lookahead, and slack.
    capacity = kTaps + 2 * maxOutputFrames + 64;
    for (std::vector<float>& channel : held) {
        channel.assign(static_cast<size_t>(capacity), 0.0f);
    }
    Reset();
}

void SincResampler::Reset() {
    // Silence before the first frame: the history resampling would start from.
    for (std::vector<float>& channel : held) {
        std::fill(channel.begin(), channel.end(), 0.0f);
    }
    count = std::min(kHalfTaps, capacity);
    position = static_cast<double>(count);
    resampling = false;
}

void SincResampler::Remember(const float* left, const float* right, long frames) {
    // Only the newest kHalfTaps frames can be read once resampling starts.
    long keep = std::min(frames, kHalfTaps);
    long old = std::min(count, kHalfTaps - keep);
    for (int c = 0; c < 2; ++c) {
        float* channel = held[c].data();
        std::memmove(channel, channel + count - old, static_cast<size_t>(old) * sizeof(float));
        const float* source = (c == 0 ? left : right) + frames - keep;
        std::memcpy(channel + old, source, static_cast<size_t>(keep) * sizeof(float));
    }
    count = old + keep;
    position = static_cast<double>(count);
}

long SincResampler::InputWanted(long outputFrames, double ratio) const {
    ratio = std::max(1.0 - kMaxDeviation, std::min(1.0 + kMaxDeviation, ratio));
    // The last output frame reads up to kHalfTaps frames after its position's whole frame.
    double last = position + static_cast<double>(outputFrames - 1) * ratio;
    long needed = static_cast<long>(std::floor(last)) + kHalfTaps + 1;
    return std::max(0L, needed - count);
}

void SincResampler::AppendSpace(long frames, float** left, float** right) {
    if (count + frames > capacity) {
        Compact();
    }
    *left = held[0].data() + count;
    *right = held[1].data() + count;
}

void SincResampler::Appended(long frames) { count = std::min(capacity, count + frames); }

void SincResampler::Produce(float* left, float* right, long outputFrames, double ratio) {
    ratio = std::max(1.0 - kMaxDeviation, std::min(1.0 + kMaxDeviation, ratio));
    resampling = true;
    const float* inLeft = held[0].data();
    const float* inRight = held[1].data();
    double nearest = std::floor(position + 0.5);
    if (ratio == 1.0 && std::fabs(position - nearest) < kWholeFrameTolerance) {
        // On a whole frame at ratio 1 (a glide ended on one clock): the input as it is.
        position = nearest;
        long first = static_cast<long>(nearest);
        std::memcpy(left, inLeft + first, static_cast<size_t>(outputFrames) * sizeof(float));
        std::memcpy(right, inRight + first, static_cast<size_t>(outputFrames) * sizeof(float));
        position += static_cast<double>(outputFrames);
        Compact();
        return;
    }
    float* w = weights.data();
    for (long i = 0; i < outputFrames; ++i) {
        double whole = std::floor(position);
        double scaled = (position - whole) * kPhases;
        long phase = static_cast<long>(scaled);
        float t = static_cast<float>(scaled - static_cast<double>(phase));
        const float* a = kernel.data() + phase * kTaps;
        const float* b = a + kTaps;
        for (long j = 0; j < kTaps; ++j) {
            w[j] = a[j] + (b[j] - a[j]) * t;
        }
        long first = static_cast<long>(whole) - (kHalfTaps - 1);
        float sumLeft = 0.0f, sumRight = 0.0f;
        if (first >= 0 && first + kTaps <= count) {
            const float* l = inLeft + first;
            const float* r = inRight + first;
            for (long j = 0; j < kTaps; ++j) {
                sumLeft += w[j] * l[j];
                sumRight += w[j] * r[j];
            }
        }
        left[i] = sumLeft;
        right[i] = sumRight;
        position += ratio;
    }
    Compact();
}

void SincResampler::Compact() {
    // The next output frame reads from kHalfTaps - 1 frames before its whole frame.
    long first = static_cast<long>(std::floor(position)) - (kHalfTaps - 1);
    first = std::max(0L, std::min(first, count));
    if (first == 0) {
        return;
    }
    for (std::vector<float>& channel : held) {
        std::memmove(channel.data(), channel.data() + first,
                     static_cast<size_t>(count - first) * sizeof(float));
    }
    count -= first;
    position -= static_cast<double>(first);
}

double SincResampler::Lookahead() const {
    return static_cast<double>(count) - position;
}
