#pragma once
// Records the demo driver's outputs 0 and 1 to a 16-bit stereo WAV file at the driver's rate, so
// that the file on disk is valid at every moment, whatever ends the process.
//
// The streaming thread only copies each block into a ring. A writer thread of the recorder's own
// appends what the ring holds and then patches the header's sizes, at least every
// kHeaderIntervalMs while streaming; the sizes never count data that is not yet written. So after
// a kill or a crash the file holds everything recorded up to kHeaderIntervalMs (and the time one
// write takes) before the end.
//
// Push makes no system call while the ring has room and is less than half full; past half full
// it wakes the writer, and when the ring is full (the disk cannot keep up, or a render delivers
// faster than it) it waits for room, so nothing is dropped while the file can be written.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "FrameRing.h"
#include "demo/wav/WavWriter.h"

class DemoRecorder {
public:
    static const DWORD kHeaderIntervalMs = 250;
    static const size_t kRingFrames = 1 << 18;  // about 6 s

    DemoRecorder();
    ~DemoRecorder();  // Close()

    // Thread: host. Real time: no. Creates or truncates the file and writes a header that counts
    // no data.
    bool Open(const std::wstring& path, int sampleRate);
    // Thread: host, before streaming starts. Real time: no. Starts the writer thread.
    bool Start();
    // Thread: stream. Real time: yes (no lock, no allocation, no system call).
    // Queues count frames of interleaved left/right samples. Answers false when they were dropped
    // because the file can no longer be written.
    bool Push(const int16_t* frames, size_t count);
    // Thread: any but the writer's. Real time: no (waits for the writer). Writes everything pushed
    // so far, patches the header and ends the writer thread; the file is then complete. Harmless
    // when not started.
    void Stop();
    // Stop(), then closes the file.
    void Close();

    // Thread: any. Real time: yes (no lock, no allocation, no system call).
    // A write failed (the disk is full, or the file reached the 4 GiB a WAV header can count).
    bool Failed() const { return failed.load(); }
    // Then the C runtime's error of the write (ENOSPC...), or 0 (see WavWriter::Error).
    int Error() const { return error.load(); }

private:
    static DWORD WINAPI WriterEntry(void* self);
    void WriteLoop();
    // Writer thread (or any thread once it has ended): appends what the ring holds.
    void Drain();

    WavWriter writer;
    FrameRing ring;
    HANDLE writerThread;
    HANDLE wake;   // auto-reset: the writer has work or should stop
    HANDLE space;  // auto-reset: the writer made room for a waiting Push
    std::atomic<bool> stopping;
    std::atomic<bool> pushWaiting;
    std::atomic<bool> failed;
    std::atomic<int> error;
    bool unpatched;  // data written since the last header patch
};
