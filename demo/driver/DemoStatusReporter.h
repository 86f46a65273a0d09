#pragma once
// The driver's side of DemoStatus.h. Without KELVAN_DEMO_STATUS in the environment, or when the
// mapping it names does not exist, every call does nothing.

#include <string>

#include "DemoStatus.h"

class DemoStatusReporter {
public:
    DemoStatusReporter();
    ~DemoStatusReporter();

    // Opens the block named in the environment. Called at init, on the host's thread.
    void Connect();

    void Ready(long framesToRender, long sampleRate);
    void Refused(const std::string& reason);
    // Streaming thread, once per block: one interlocked store, no system call.
    void Recorded(long frames);
    // Once: later calls change nothing. error: the C runtime's error, or 0.
    void RecordingFailed(int error);
    void Finished(double seconds);

private:
    void Changed();

    HANDLE mapping;
    HANDLE changed;
    DemoStatusBlock* block;
};
