#pragma once
// What the demo driver tells the tool that started its host (kelvanctl, for the run command):
// whether it started or refused and why, how far a render has come and how long it took. The
// tool creates a named file mapping holding one DemoStatusBlock and an event named the same with
// kDemoStatusEventSuffix, and names the mapping in the environment variable KELVAN_DEMO_STATUS
// of the host it starts. The driver sets the event after every change of state; the frame count
// changes without it, so that the streaming thread makes no system call for it.

#include <windows.h>

const wchar_t* const kDemoStatusVariable = L"KELVAN_DEMO_STATUS";
const wchar_t* const kDemoStatusEventSuffix = L".changed";

enum DemoDriverState {
    DS_NotStarted = 0,  // the host has not initialised the driver (yet)
    DS_Ready = 1,       // init succeeded
    DS_Refused = 2,     // init failed; reason says why
    DS_Finished = 3,    // a render delivered its whole input and the recording is complete
};

struct DemoStatusBlock {
    volatile LONG state;            // DemoDriverState
    volatile LONG recordingFailed;  // 1: the recording could not be written on
    volatile LONG recordingError;   // then the C runtime's error (ENOSPC...), or 0 for a file
                                    // that holds the most a WAV file can
    volatile LONG framesRecorded;   // frames handed to the recorder so far
    volatile LONG framesDelivered;  // frames of the blocks handed to the host so far; a render
                                    // goes on while the plug-in holds frames back, and may
                                    // record none of them for a while
    volatile LONG framesToRender;   // a render's input frames; 0 when not rendering
    volatile LONG sampleRate;       // the rate the driver runs at, from DS_Ready on
    // From the first block to the complete file; written before state becomes DS_Finished.
    double renderSeconds;
    char reason[124];               // as getErrorMessage gives it
};
