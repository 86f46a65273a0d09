#pragma once
// Writes a WAV file frame by frame. The header goes to disk first, with sizes of 0, and is patched
// when the file is closed or whenever UpdateHeader is called, only ever for data already written;
// so the file on disk is valid at every moment, and complete after each of those calls while
// writing can go on. Not thread-safe: one writer thread.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "WavFormat.h"

class WavWriter {
public:
    WavWriter();
    ~WavWriter();  // closes the file, patching its header

    // Creates or truncates path and writes the header. Answers false when the file cannot be
    // created or the format is out of range (channels 1..kWavMaxChannels, rate > 0).
    bool Open(const wchar_t* path, const WavFormat& format);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends frames of interleaved samples, converted to the file's encoding when it differs
    // (float to 16-bit rounds and saturates). Answers false on a write error or when the data
    // would outgrow the 4 GiB a RIFF size can express; nothing more is written after that.
    bool Write(const int16_t* samples, size_t frames);
    bool Write(const float* samples, size_t frames);

    // Patches the RIFF and data sizes for what has been written so far and flushes to disk.
    // After a failed write (a full disk) the file may hold part of what was being written: it is
    // cut back to the whole frames on disk, and the sizes count exactly those; the answer is
    // false all the same.
    bool UpdateHeader();

    // Patches the header and closes the file. Answers false when any write failed. Harmless when
    // not open.
    bool Close();

    bool IsOpen() const { return file != nullptr; }
    // The C runtime's error of the first failed write (ENOSPC...); 0 when none failed, or the
    // data would have outgrown what a WAV file can count.
    int Error() const { return error; }
    const WavFormat& Format() const { return format; }
    uint64_t FramesWritten() const { return dataBytes / format.BytesPerFrame(); }

private:
    bool WriteBytes(const void* bytes, size_t size);
    bool Reserve(size_t bytes);
    void Fail();
    bool PatchSizes();
    bool CutToWholeFrames();

    FILE* file;
    std::wstring path;
    WavFormat format;
    uint32_t dataBytes;
    bool failed;
    int error;
};
