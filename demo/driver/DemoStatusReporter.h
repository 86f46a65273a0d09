#pragma once
// The driver's side of DemoStatus.h. Without KELVAN_DEMO_STATUS in the environment, or when the
// mapping it names does not exist, every call does nothing.

#include <string>

#include "DemoStatus.h"

class DemoStatusReporter {
public:
    DemoStatusReporter();
    ~DemoStatusReporter();

    // Thread: host, at init. Real time: no. Opens the block named in the environment.
    void Connect();

    // Thread: host. Real time: no.
    void Ready(long framesToRender, long sampleRate);
    void Refused(const std::string& reason);
    // Thread: stream, once per block. Real time: yes (no lock, no allocation, no system call).
    // One interlocked store each.
    void Recorded(long frames);
    void Delivered(long frames);
    // Thread: stream, once, as streaming ends. Real time: no (signals the starting side). Once:
    // later calls change nothing. error: the C runtime's error, or 0.
    void RecordingFailed(int error);
    void Finished(double seconds);

private:
    void Changed();

    HANDLE mapping;
    HANDLE changed;
    DemoStatusBlock* block;
};
