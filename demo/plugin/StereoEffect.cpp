/*
 * Applies gain and stereo width to 16-bit samples in place: Process turns the two clamped
 * percentages into mixing factors once per call, combines each left and right pair with them and
 * rounds through Saturate.
 */
#include "StereoEffect.h"

namespace {

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

short Saturate(float value) {
    // The limits come before the cast, since converting a float outside the range of short is
    // undefined. The cast drops the fraction, so half is added away from zero first: -2.5 becomes
    // -3.
    if (value >= 32767.0f) {
        return 32767;
    }
    if (value <= -32768.0f) {
        return -32768;
    }
    return static_cast<short>(value < 0.0f ? value - 0.5f : value + 0.5f);
}

}  // namespace

StereoEffect::StereoEffect() : gainPercent(100), widthPercent(100) {}

void StereoEffect::SetGainPercent(int percent) {
    gainPercent.store(Clamp(percent, 0, kMaxGainPercent), std::memory_order_relaxed);
}

void StereoEffect::SetWidthPercent(int percent) {
    widthPercent.store(Clamp(percent, 0, kMaxWidthPercent), std::memory_order_relaxed);
}

void StereoEffect::Process(short* samples, int frames, int channels) const {
    const float gain = GainPercent() / 100.0f;
    const float width = WidthPercent() / 100.0f;
    // L' = direct * L + cross * R, and the mirror for R'.
    const float direct = gain * (1.0f + width) * 0.5f;
    // At gain 1 and width 2, direct is 1.5 and cross is -0.5, so L = 1000 and R = 200 become 1400
    // and -200.
    const float cross = gain * (1.0f - width) * 0.5f;
    if (channels == 2) {
        for (int i = 0; i < frames; ++i) {
            // Both inputs are read before either is overwritten, as each output needs both.
            float left = samples[2 * i];
            float right = samples[2 * i + 1];
            samples[2 * i] = Saturate(direct * left + cross * right);
            samples[2 * i + 1] = Saturate(cross * left + direct * right);
        }
        return;
    }
    // With one channel there is no pair, and the gain loop below starts at channel 0 instead of 2.
    const int pairs = channels >= 2 ? 1 : 0;
    for (int i = 0; i < frames; ++i) {
        short* frame = samples + i * channels;
        if (pairs != 0) {
            float left = frame[0];
            float right = frame[1];
            frame[0] = Saturate(direct * left + cross * right);
            frame[1] = Saturate(cross * left + direct * right);
        }
        for (int c = 2 * pairs; c < channels; ++c) {
            frame[c] = Saturate(gain * frame[c]);
        }
    }
}
