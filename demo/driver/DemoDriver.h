#pragma once
// The demo ASIO driver: 2 inputs and 2 outputs at 44100 Hz, blocks of 512 frames, every channel
// Int32LSB (or Float32LSB, see DemoSettings). Once started it delivers one block per block period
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
// exactly the input's frames. Then the driver stops calling back and reports that it finished
// (DemoStatus.h), so that whoever started the host can close it.

#include <atomic>
#include <string>
#include <vector>

#include "DemoRecorder.h"
#include "DemoSettings.h"
#include "DemoSignal.h"
#include "DemoStatusReporter.h"
#include "asio/driver/HostCallbacks.h"
#include "asio/driver/AsioDriverObject.h"
#include "asio/driver/StreamThread.h"

class DemoDriver : public AsioDriverObject {
public:
    static const long kChannels = 2;       // per direction
    static const long kBufferFrames = 512;
    static const double kSampleRate;

    DemoDriver();
    ~DemoDriver() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    long getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(long* numInputChannels, long* numOutputChannels) override;
    ASIOError getLatencies(long* inputLatency, long* outputLatency) override;
    ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                            long* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, long* numSources) override;
    ASIOError setClockSource(long reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(long selector, void* opt) override;
    ASIOError outputReady() override;

private:
    static DWORD WINAPI ThreadEntry(void* self);
    void Stream();
    // Waits until block `scheduled` of the schedule is due; answers false when stopped.
    bool WaitForBlockDue(long long* scheduleStart, long long* scheduled);
    // Answers how many of the block's frames came from the signal.
    size_t FillInputs(long half);
    void RecordOutputs(long half, size_t frames);
    ASIOBool Refuse(const std::string& reason);

    bool initialised;
    DemoSettings settings;
    std::string errorMessage;
    DemoSignal signal;
    DemoRecorder recorder;
    DemoStatusReporter status;

    bool buffersCreated;
    // Both halves of one channel, side by side: 2 * kBufferFrames samples of 4 bytes.
    std::vector<unsigned char> inputBuffers[kChannels];
    std::vector<unsigned char> outputBuffers[kChannels];
    bool inputActive[kChannels];
    bool outputActive[kChannels];
    HostCallbacks callbacks;

    StreamThread thread;
    std::atomic<bool> outputsReady;
    std::atomic<long long> blockPosition;  // sample position of the block being delivered
    std::atomic<long long> blockTime;      // its system time, in nanoseconds

    std::vector<float> inputScratch[kChannels];
    std::vector<int16_t> recordScratch;
    long framesRecorded;  // streaming thread
};
