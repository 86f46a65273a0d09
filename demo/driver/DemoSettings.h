#pragma once
// What the user may choose for the demo driver, through environment variables read when the host
// initialises it:
//   KELVAN_DEMO_INPUT        a WAV file (16-bit or float, any rate, any channels) to play into
//                            inputs 0 and 1; unset: a 440 Hz sine left, 660 Hz right, -12 dBFS
//   KELVAN_DEMO_LOOP         0: play the file once, then silence; otherwise it repeats
//   KELVAN_DEMO_RECORDING    where outputs 0 and 1 are recorded (16-bit stereo WAV); default
//                            demo-recording.wav in the directory of the host's executable
//   KELVAN_DEMO_SAMPLE_TYPE  int32 (default) or float32: the sample type of every channel
//   KELVAN_DEMO_RENDER       1: render the input file once, as fast as the host takes the
//                            blocks, and record exactly its frames (see DemoDriver)
//   KELVAN_DEMO_STATUS       the status block of the tool that started the host (DemoStatus.h)

#include <string>

#include "asio/AsioTypes.h"

struct DemoSettings {
    std::wstring inputPath;  // empty: the test signal
    bool loopInput;
    std::wstring recordingPath;
    ASIOSampleType sampleType;
    bool render;

    // Reads the environment. Answers false with a reason for a value it cannot use.
    bool Read(std::string* error);
};
