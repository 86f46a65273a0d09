#pragma once
// Reads a WAV file: 16-bit PCM or 32-bit float, any channel count up to kWavMaxChannels, plain
// or WAVE_FORMAT_EXTENSIBLE. Open walks the chunks, skips the ones it does not know and checks
// every size against the file before it trusts it, so malformed input is refused with a reason
// rather than read out of bounds. A data chunk that claims more bytes than the file holds (a
// recording that was never closed) is read as far as whole frames go.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "WavFormat.h"

class WavReader {
public:
    WavReader();
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Answers false, with Error() saying why, when the file is missing or not a WAV it can read.
    bool Open(const wchar_t* path);
    void Close();

    const WavFormat& Format() const { return format; }
    uint64_t FrameCount() const { return frameCount; }
    const std::string& Error() const { return error; }

    // Reads up to frames frames of interleaved samples, converted to the requested type, and
    // answers how many it read (fewer at the end of the data, 0 after it or on a read error).
    size_t Read(int16_t* samples, size_t frames);
    size_t Read(float* samples, size_t frames);

    // Returns to the first frame.
    bool Rewind();

    // Makes room for reads of up to frames frames at once, so that they allocate nothing.
    void ReserveFrames(size_t frames);

private:
    bool Fail(const char* reason);
    bool ParseFormat(const unsigned char* bytes, uint32_t size);
    size_t ReadRaw(size_t frames);

    FILE* file;
    WavFormat format;
    uint64_t dataOffset;
    uint64_t frameCount;
    uint64_t framePosition;
    std::string error;
    std::vector<unsigned char> raw;  // file bytes on their way to the caller
};
