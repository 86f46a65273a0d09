#include "DemoRecorder.h"

DemoRecorder::DemoRecorder()
    : ring(kRingFrames), writerThread(nullptr), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      space(CreateEventW(nullptr, FALSE, FALSE, nullptr)), stopping(false), pushWaiting(false),
      failed(false), error(0), unpatched(false) {}

DemoRecorder::~DemoRecorder() {
    Close();
    CloseHandle(wake);
    CloseHandle(space);
}

bool DemoRecorder::Open(const std::wstring& path, int sampleRate) {
    Close();
    failed = false;
    error = 0;
    return writer.Open(path.c_str(), WavFormat{WavEncoding::Pcm16, 2, sampleRate});
}

bool DemoRecorder::Start() {
    if (writerThread != nullptr || !writer.IsOpen()) {
        return writerThread != nullptr;
    }
    stopping = false;
    writerThread = CreateThread(nullptr, 0, WriterEntry, this, 0, nullptr);
    return writerThread != nullptr;
}

bool DemoRecorder::Push(const int16_t* frames, size_t count) {
    while (ring.Free() < count) {
        if (failed || writerThread == nullptr) {
            return false;
        }
        pushWaiting = true;
        SetEvent(wake);
        // The timeout only guards against a wake-up lost between the check and the wait.
        WaitForSingleObject(space, 50);
        pushWaiting = false;
    }
    size_t half = ring.Capacity() / 2;
    bool belowHalf = ring.Capacity() - ring.Free() < half;
    ring.Write(frames, count);
    if (belowHalf && ring.Capacity() - ring.Free() >= half) {
        SetEvent(wake);
    }
    return true;
}

void DemoRecorder::Stop() {
    if (writerThread != nullptr) {
        stopping = true;
        SetEvent(wake);
        WaitForSingleObject(writerThread, INFINITE);
        CloseHandle(writerThread);
        writerThread = nullptr;
    }
    // Whatever a Push left after the writer ended (none in the driver's order of calls).
    Drain();
    if (unpatched && !writer.UpdateHeader()) {
        if (!failed) {
            error = writer.Error();
        }
        failed = true;
    }
    unpatched = false;
}

void DemoRecorder::Close() {
    Stop();
    if (!writer.Close()) {
        failed = true;
    }
}

DWORD WINAPI DemoRecorder::WriterEntry(void* self) {
    static_cast<DemoRecorder*>(self)->WriteLoop();
    return 0;
}

void DemoRecorder::WriteLoop() {
    // Late patches are what a kill loses: ahead of the host's ordinary threads.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    for (;;) {
        WaitForSingleObject(wake, kHeaderIntervalMs);
        bool last = stopping;
        Drain();
        // Also after a failed write: the sizes then count what was written whole.
        if (unpatched) {
            if (!writer.UpdateHeader()) {
                // The frames a patch writes out first may be the ones the disk has no room for.
                if (!failed) {
                    error = writer.Error();
                }
                failed = true;
            }
            unpatched = false;
        }
        if (last) {
            break;
        }
    }
    SetEvent(space);
}

void DemoRecorder::Drain() {
    size_t count = 0;
    while (ring.Available() > 0) {
        const int16_t* frames = ring.Peek(&count);
        // A failed file takes nothing more; the frames are let go so that Push never waits on it.
        if (!failed) {
            if (writer.Write(frames, count)) {
                unpatched = true;
            } else {
                // The patch that follows cuts the file back to what is whole on disk.
                error = writer.Error();
                failed = true;
                unpatched = true;
            }
        }
        ring.Consume(count);
        if (pushWaiting) {
            SetEvent(space);
        }
    }
}
