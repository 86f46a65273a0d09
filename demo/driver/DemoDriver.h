#pragma once
// The demo ASIO driver: 2 inputs and 2 outputs, blocks of 512 frames, every channel Int32LSB (or
// Float32LSB, see DemoSettings). Like a device that runs at one rate only, it runs at the input
// file's own rate (8000 to 192000 Hz) and refuses every other; with the test signal at 44100 Hz.
// So a host that reads the rate back tells its plug-in the file's rate, and the recording has it:
// nothing is resampled, and speed and pitch stay the file's. Once started it delivers one block per block period
// on a thread of its own, on a schedule that does not drift: block n is due n periods after the
// start. Into inputs 0 and 1 it plays a DemoSignal; what the host wrote to outputs 0 and 1 is
// recorded by a DemoRecorder, so the WAV file on disk is valid at every moment (whatever ends the
// process, it holds all but the last quarter second or so) and complete once the streaming
// thread has ended: after stop, disposeBuffers and Release wait for that.
//
// Outputs are taken when the host calls outputReady during a block, otherwise at the start of the
// next block period, as a card would play them. stop() only asks the thread to end, so a block
// may still run when it returns; disposeBuffers() waits for the thread.
//
// A render (KELVAN_DEMO_RENDER=1) plays the input file once and delivers its blocks back to back,
// as fast as the host takes them; the last block is padded with silence, and the recording holds
// exactly the input's frames. A host that tells which silence it put out while its plug-in held
// frames back (HeldBackMessage.h, as the program does) gets that silence left out, and silence
// fed behind the input until the plug-in has given back as many frames as it took, for at most
// kRenderTailSeconds (RenderCount.h): through a plug-in that looks ahead the recording starts
// with the input's first frame and keeps its last. Then the driver stops calling back and reports
// that it finished (DemoStatus.h), so that whoever started the host can close it.

#include <string>
#include <vector>

#include "DemoRecorder.h"
#include "DemoSettings.h"
#include "DemoSignal.h"
#include "DemoStatusReporter.h"
#include "RenderCount.h"
#include "asio/driver/DriverBackend.h"

// The demo driver's backend: the host's calls, its state and the stream thread are DriverCore's.
class DemoDriver : public DriverBackend {
public:
    static const long kChannels = 2;  // per direction
    static const long kBufferFrames = 512;
    static const double kTestSignalRate;
    static const long kMinFileRate = 8000;
    static const long kMaxFileRate = 192000;
    // The most silence a render feeds behind its input for a plug-in that holds frames back.
    static const long kRenderTailSeconds = 60;

    DemoDriver();
    ~DemoDriver() override;
    DemoDriver(const DemoDriver&) = delete;
    DemoDriver& operator=(const DemoDriver&) = delete;

    // Thread: host. Real time: no.
    const char* DriverName() const override;
    long DriverVersion() const override;
    const char* ChannelPrefix() const override { return "Demo"; }
    const char* ClockName() const override { return "Internal"; }
    std::string ErrorText() const override { return errorMessage; }
    bool Open() override;
    long ChannelsPerDirection() const override { return kChannels; }
    ASIOSampleType SampleType() const override { return settings.sampleType; }
    void BufferSizes(long* minimum, long* maximum, long* preferred, long* granularity) override;
    ASIOError CheckBufferSize(long frames) override;
    void Latencies(long bufferFrames, long* input, long* output) override;
    ASIOError CanSampleRate(double rate) override;
    double SampleRate() const override { return sampleRate; }
    ASIOError SetSampleRate(double rate, bool buffersPrepared) override;
    bool TakesOutputReady() const override { return true; }
    void ShowControlPanel() override;
    ASIOError OpenStreams(long bufferFrames, bool afresh) override;
    void CloseStreams(bool afresh) override;
    ASIOError StartStreams() override;
    void AbandonStart() override;

    // Thread: driver. Real time: yes (no lock, no allocation; the waits for the block period
    // and the recorder's hand-over are its only system calls).
    void Stream(DriverCore& core) override;

private:
    // Waits until block `scheduled` of the schedule is due; answers false when stopped.
    bool WaitForBlockDue(HANDLE stopEvent, long long* scheduleStart, long long* scheduled);
    // Answers how many of the block's frames came from the signal.
    size_t FillInputs(DriverCore& core, long half);
    // Records frames frames of the outputs' half, from frame first on.
    void RecordOutputs(DriverCore& core, long half, size_t first, size_t frames);
    bool Refuse(const std::string& reason);

    DemoSettings settings;
    double sampleRate;  // the one rate it runs at, settled by Open
    std::string errorMessage;
    DemoSignal signal;
    DemoRecorder recorder;
    DemoStatusReporter status;

    std::vector<float> inputScratch[kChannels];
    std::vector<int16_t> recordScratch;
    long framesRecorded;  // stream thread
};
