#include "DriftSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "systemaudio/ClockBridge.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kRate = 44100.0;
const long kWindowFrames = 4096;  // 93 ms

// The residue's power after the least-squares fit of a sine of the frequency and an offset.
double Residue(const float* x, long n, double frequency, double* signalPower) {
    double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, xc = 0, xs = 0, x1 = 0, xx = 0;
    // cos and sin by rotation, renewed now and then against the rounding.
    double stepC = std::cos(2.0 * kPi * frequency), stepS = std::sin(2.0 * kPi * frequency);
    double c = 1.0, s = 0.0;
    for (long i = 0; i < n; ++i) {
        if ((i & 1023) == 0) {
            c = std::cos(2.0 * kPi * frequency * i);
            s = std::sin(2.0 * kPi * frequency * i);
        }
        double v = x[i];
        cc += c * c; ss += s * s; cs += c * s; c1 += c; s1 += s;
        xc += v * c; xs += v * s; x1 += v; xx += v * v;
        double next = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = next;
    }
    // Normal equations for a * cos + b * sin + d.
    double m[3][4] = {{cc, cs, c1, xc}, {cs, ss, s1, xs}, {c1, s1, static_cast<double>(n), x1}};
    for (int col = 0; col < 3; ++col) {
        for (int row = col + 1; row < 3; ++row) {
            double f = m[row][col] / m[col][col];
            for (int k = col; k < 4; ++k) {
                m[row][k] -= f * m[col][k];
            }
        }
    }
    double coef[3];
    for (int row = 2; row >= 0; --row) {
        double v = m[row][3];
        for (int k = row + 1; k < 3; ++k) {
            v -= m[row][k] * coef[k];
        }
        coef[row] = v / m[row][row];
    }
    double fitted = coef[0] * xc + coef[1] * xs + coef[2] * x1;
    *signalPower = fitted;
    return std::max(0.0, xx - fitted);
}

}  // namespace

double ThdNDb(const float* samples, long count, double frequency) {
    // The frequency that leaves the least residue, by golden-section search.
    double low = frequency * (1.0 - 2e-4), high = frequency * (1.0 + 2e-4);
    const double golden = 0.6180339887498949;
    double power = 0.0;
    for (int i = 0; i < 30; ++i) {
        double a = high - golden * (high - low), b = low + golden * (high - low);
        if (Residue(samples, count, a, &power) < Residue(samples, count, b, &power)) {
            high = b;
        } else {
            low = a;
        }
    }
    double residue = Residue(samples, count, 0.5 * (low + high), &power);
    if (power <= 0.0) {
        return 0.0;
    }
    return 10.0 * std::log10(std::max(residue, 1e-30) / power);
}

DriftRunFigures DriftRun::Run() const {
    DriftRunFigures figures = {};
    figures.worstThdNDb = -1000.0;
    figures.ratioAlwaysOne = true;
    figures.bitExact = true;
    figures.engagedAtSeconds = -1.0;
    figures.lowestRatio = figures.highestRatio = 1.0;
    figures.bitExactAfterGlide = glideFrames > 0;
    double recordingRate = kRate * (1.0 + skewPpm * 1e-6);
    long period = 441;
    ClockBridge bridge;
    bridge.Allocate(16 * period + 4 * blockFrames, kRate, blockFrames, period);

    long totalBlocks = static_cast<long>(seconds * kRate / blockFrames);
    std::vector<float> output(static_cast<size_t>(2 * totalBlocks * blockFrames));
    std::vector<float> packet(static_cast<size_t>(2 * packetFrames));
    std::vector<float> tone;  // the left channel of every frame recorded (the right is -left)
    tone.reserve(static_cast<size_t>(seconds * recordingRate) + 4096);
    std::vector<float> left(static_cast<size_t>(blockFrames)), right(left.size());
    long long recorded = 0;  // frames of the tone made so far
    long packets = 0;
    uint32_t random = 12345u;
    double ratioSum = 0.0;
    long ratioBlocks = 0;
    bool stalled = false;
    // Playback starts once the FIFO holds a block and half a period, as the driver does.
    long startLevel = blockFrames + period / 2 + marginFrames;
    bool delivering = false;
    double startTime = 0.0;
    double lastPacketTime = 0.0;
    double lateness = 0.0;  // of the next packet
    double lastRatio = 1.0;
    double wanderOffset = 0.0, lastWander = 0.0;
    bool glided = false, lost = false;
    long glideBlock = 0;
    double unsettledUntil = 0.0;  // the end of the last block whose ratio was off the skew
    long block = 0;
    while (block < totalBlocks) {
        double blockTime = startTime + static_cast<double>(block) * blockFrames / kRate;
        if (!stalled && stallMs > 0.0 && blockTime - startTime >= stallAtSeconds) {
            stalled = true;  // playback takes no block for a while, and then goes on as before
            startTime += stallMs * 1e-3;
            continue;
        }
        if (wanderMs > 0.0 && delivering && blockTime - lastWander >= wanderEverySeconds) {
            // Playback moves to another moment in the band, a block's worth at most away from
            // where it started, and stays there until the next move.
            lastWander = blockTime;
            random = random * 1664525u + 1013904223u;
            double offset = wanderMs * 1e-3 * (random >> 8) / 16777216.0;
            startTime += offset - wanderOffset;
            wanderOffset = offset;
            continue;
        }
        if (!glided && glideFrames > 0 && blockTime - startTime >= glideAtSeconds) {
            glided = true;
            glideBlock = block;
            bridge.GlideOut(glideFrames);
        }
        double packetTime =
            static_cast<double>(packets + 1) * packetFrames / recordingRate + lateness;
        // A block that finds the FIFO short waits for the next packet while playback still has
        // half a period queued, as the driver does; then the FIFO really ran short.
        bool due = delivering && packetTime > blockTime;
        long needed = 0;
        if (due) {
            double now = std::max(blockTime, lastPacketTime);
            needed = bridge.Needed(static_cast<long long>(now * 1e9));
            due = bridge.Available() >= needed || packetTime > blockTime + 0.5 * period / kRate;
        }
        if (!due) {
            lastPacketTime = packetTime;
            for (long i = 0; i < packetFrames; ++i) {
                double t = static_cast<double>(recorded + i) / recordingRate;
                float v = static_cast<float>(amplitude * std::sin(2.0 * kPi * toneHz * t));
                tone.push_back(v);
                packet[static_cast<size_t>(2 * i)] = v;
                packet[static_cast<size_t>(2 * i + 1)] = -v;
            }
            recorded += packetFrames;
            ++packets;
            random = random * 1664525u + 1013904223u;
            lateness = jitterMs * 1e-3 * (random >> 8) / 16777216.0;
            if (!lost && lossMs > 0.0 && delivering && packetTime - startTime >= lossAtSeconds) {
                // These packets never come: the recording goes on after them.
                lost = true;
                long missing = std::lround(lossMs * 1e-3 * recordingRate / packetFrames);
                for (long i = 0; i < (missing - 1) * packetFrames; ++i) {
                    double t = static_cast<double>(recorded + i) / recordingRate;
                    tone.push_back(
                        static_cast<float>(amplitude * std::sin(2.0 * kPi * toneHz * t)));
                }
                recorded += (missing - 1) * packetFrames;
                packets += missing - 1;
                continue;
            }
            bridge.Push(packet.data(), packetFrames, static_cast<long long>(packetTime * 1e9));
            if (!delivering && bridge.Available() >= startLevel) {
                delivering = true;
                startTime = packetTime;
            }
            continue;
        }
        if (bridge.Available() < needed) {
            if (blockTime - startTime >= judgeFromSeconds) {
                ++figures.shortBlocks;
            }
            bridge.PushSilence(needed - bridge.Available());
        }
        bridge.TakeBlock(left.data(), right.data());
        if (bridge.Ratio() != 1.0 || bridge.Resampling()) {
            figures.ratioAlwaysOne = false;
        }
        if (blockTime - startTime >= judgeFromSeconds) {
            ratioSum += bridge.Ratio();
            ++ratioBlocks;
            figures.steepestPpmPerSecond =
                std::max(figures.steepestPpmPerSecond,
                         std::fabs(bridge.Ratio() - lastRatio) * 1e6 * kRate / blockFrames);
        }
        lastRatio = bridge.Ratio();
        double elapsed = blockTime - startTime;
        figures.lowestRatio = std::min(figures.lowestRatio, bridge.Ratio());
        figures.highestRatio = std::max(figures.highestRatio, bridge.Ratio());
        double deviationPpm = (bridge.Ratio() - 1.0) * 1e6;
        figures.peakDeviationPpm = std::max(figures.peakDeviationPpm, std::fabs(deviationPpm));
        if (figures.engagedAtSeconds < 0.0 && bridge.Ratio() != 1.0) {
            figures.engagedAtSeconds = elapsed;
        }
        if (std::fabs(deviationPpm - skewPpm) > kSettledPpm) {
            unsettledUntil = elapsed + static_cast<double>(blockFrames) / kRate;
        }
        if (static_cast<long>(elapsed) >= static_cast<long>(figures.ratioEachSecond.size())) {
            figures.ratioEachSecond.push_back(bridge.Ratio());
        }
        for (long i = 0; i < blockFrames; ++i) {
            size_t at = static_cast<size_t>(2 * (block * blockFrames + i));
            output[at] = left[static_cast<size_t>(i)];
            output[at + 1] = right[static_cast<size_t>(i)];
        }
        ++block;
    }
    figures.meanRatio = ratioBlocks > 0 ? ratioSum / ratioBlocks : 1.0;
    figures.jumps = bridge.Control().Jumps();
    figures.levelErrorFrames = bridge.Control().Level() - bridge.Control().Target();
    figures.settledAtSeconds = unsettledUntil >= seconds - 1.0 ? -1.0 : unsettledUntil;
    for (size_t i = 1; i < tone.size(); ++i) {
        figures.toneStep =
            std::max(figures.toneStep, static_cast<double>(std::fabs(tone[i] - tone[i - 1])));
    }
    for (long i = 2; i < 2 * totalBlocks * blockFrames; ++i) {
        figures.largestStep = std::max(
            figures.largestStep,
            static_cast<double>(std::fabs(output[static_cast<size_t>(i)] -
                                          output[static_cast<size_t>(i - 2)])));
    }
    // Against the samples as they were made and stored: the x87 unit of a 32-bit build may
    // keep a sample computed again in more precision than a float.
    // After a glide: the recording, glideFrames on, from two seconds after the glide began.
    long from = (glideBlock + static_cast<long>(2.0 * kRate / blockFrames)) * blockFrames;
    for (long i = from; i < totalBlocks * blockFrames && figures.bitExactAfterGlide; ++i) {
        size_t at = static_cast<size_t>(i + glideFrames);
        figures.bitExactAfterGlide = at < tone.size() &&
                                     output[static_cast<size_t>(2 * i)] == tone[at] &&
                                     output[static_cast<size_t>(2 * i + 1)] == -tone[at];
    }

    // Bit-exact: the output is the recording, frame for frame from its first.
    for (long i = 0; i < totalBlocks * blockFrames && figures.bitExact; ++i) {
        size_t at = static_cast<size_t>(i);
        figures.bitExact = at < tone.size() && output[static_cast<size_t>(2 * i)] == tone[at] &&
                           output[static_cast<size_t>(2 * i + 1)] == -tone[at];
    }

    std::vector<float> window(static_cast<size_t>(kWindowFrames));
    long first = static_cast<long>(judgeFromSeconds * kRate);
    // Taken at the recording clock's pace, the tone plays at its own frequency on the playback
    // clock.
    double frequency = toneHz / kRate;
    // Every fourth window is enough to see the worst.
    for (long start = first; start + kWindowFrames <= totalBlocks * blockFrames;
         start += 4 * kWindowFrames) {
        for (int c = 0; c < 2; ++c) {
            for (long i = 0; i < kWindowFrames; ++i) {
                window[static_cast<size_t>(i)] = output[static_cast<size_t>(2 * (start + i) + c)];
            }
            figures.worstThdNDb =
                std::max(figures.worstThdNDb, ThdNDb(window.data(), kWindowFrames, frequency));
        }
    }
    return figures;
}
