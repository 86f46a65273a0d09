#pragma once
// The test driver object: answers every IASIO call from the test's configuration and records it.
// It deletes itself when its reference count reaches zero.

#include "asio/IASIO.h"
#include "DriverShared.h"
#include "DriverStream.h"

class TestDriver final : public IASIO {
public:
    // Creates an instance holding one reference, handed out as iid. Nothing of the creation
    // itself shows in the call log but TD_instanceCreated, so that a test counts the host's
    // own AddRef and Release calls.
    static HRESULT Create(REFIID iid, void** object);

    // Instances alive in this process; the DLL may unload only when none are left.
    static long LiveObjects();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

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
    TestDriver();
    ~TestDriver();
    static bool Offers(REFIID iid);
    // Stays inside call (a TestDriverCall) while the test wants that call stuck.
    void MaybeStick(long call);

    volatile long references;
    long channelInfoCalls;
    DriverShared shared;  // declared before stream: the stream records into it until it is gone
    DriverWindow window;  // and before stream: the stream sends to it until it is gone
    DriverStream stream;
};
