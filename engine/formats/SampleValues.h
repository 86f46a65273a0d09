#pragma once
// Single-sample conversions to the 16-bit block, shared by the channel converters and the
// one-pass stereo converters so that both give the same value for every sample.

#include <cstdint>

inline short ClampToShort(std::int32_t value) {
    value = value < -32768 ? -32768 : value;
    value = value > 32767 ? 32767 : value;
    return static_cast<short>(value);
}

// +-1.0 is full scale; clipped, truncated toward zero; NaN becomes silence. NaN is replaced
// first, so that the clips only ever compare ordered values.
inline short FloatToShort(float sample) {
    float value = sample * 32768.0f;
    value = value == value ? value : 0.0f;
    value = value > -32768.0f ? value : -32768.0f;
    value = value < 32767.0f ? value : 32767.0f;
    return static_cast<short>(static_cast<std::int32_t>(value));
}

inline short DoubleToShort(double sample) {
    double value = sample * 32768.0;
    value = value == value ? value : 0.0;
    value = value < -32768.0 ? -32768.0 : value;
    value = value > 32767.0 ? 32767.0 : value;
    return static_cast<short>(static_cast<std::int32_t>(value));
}
