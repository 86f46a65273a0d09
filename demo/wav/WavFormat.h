#pragma once
// What a WAV file holds: the sample encoding, the channel count and the sample rate. Only the two
// encodings the demo needs are supported: signed 16-bit PCM and 32-bit IEEE float.

#include <cstdint>

enum class WavEncoding { Pcm16, Float32 };

struct WavFormat {
    WavEncoding encoding;
    int channels;    // 1 or more; frames interleave one sample per channel
    int sampleRate;  // frames per second

    int BytesPerSample() const { return encoding == WavEncoding::Pcm16 ? 2 : 4; }
    int BytesPerFrame() const { return BytesPerSample() * channels; }
};

// The largest channel count the reader and writer accept; a WAV header allows 65535, but no file
// this demo meets has more than a handful, and the bound keeps every size computation small.
const int kWavMaxChannels = 64;

// Sample conversions shared by the reader and the writer. 16-bit values map to [-1, 1) by
// dividing by 32768, so a 16-bit sample survives a trip through float exactly.
inline float WavSampleToFloat(int16_t sample) { return sample / 32768.0f; }

// Rounds to the nearest 16-bit value and saturates outside [-1, 1); NaN becomes 0.
inline int16_t WavSampleFromFloat(float value) {
    if (!(value == value)) {
        return 0;
    }
    float scaled = value * 32768.0f;
    if (scaled >= 32767.0f) {
        return 32767;
    }
    if (scaled <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(scaled < 0 ? scaled - 0.5f : scaled + 0.5f);
}
