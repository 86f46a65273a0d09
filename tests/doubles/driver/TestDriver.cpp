/*
 * Serves the host's IASIO calls: each is logged on entry, then answered from the shared
 * configuration or passed to the stream, which owns the buffers, the streaming thread and the
 * current rate, size and sample type. An instance starts with one reference, and the Release that
 * drops the last one deletes it, ending the stream before the window goes. A test can hold init,
 * stop, disposeBuffers or Release inside the call, after the log entry and before the call's own
 * work.
 */
#include "TestDriver.h"

#include <cstdio>
#include <cstring>

namespace {

// Spans all instances in the process and is changed by their constructors and destructors,
// possibly on different threads, hence the interlocked updates.
volatile long liveObjects = 0;

// The record's call log stores scalars; pointers are kept as their 32-bit value.
long AsArg(const void* pointer) {
    // In a 64-bit process the upper half is lost: 0x0000000180000010 is logged as 0x80000010.
    // Logged values can be compared with each other but not turned back into pointers.
    return static_cast<long>(reinterpret_cast<INT_PTR>(pointer));
}

void CopyText(char* target, const char* source, size_t size) {
    // Longer text is cut to size - 1 characters, and shorter text is padded with zeros, so the
    // target must have room for all size bytes whatever the text's length.
    std::strncpy(target, source, size - 1);
    target[size - 1] = '\0';
}

}  // namespace

HRESULT TestDriver::Create(REFIID iid, void** object) {
    // Tested before anything is constructed, so a refused iid leaves no instance and no log entry.
    if (!Offers(iid)) {
        return E_NOINTERFACE;
    }
    *object = static_cast<IASIO*>(new TestDriver());
    // The constructor has already set the count to 1; calling AddRef here would add a reference
    // and a log entry that the host did not cause.
    return S_OK;
}

// ASIO hosts pass the driver's class id as the interface id too, so that id is accepted next to
// IUnknown and leads to the same IASIO pointer.
bool TestDriver::Offers(REFIID iid) {
    return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kTestDriverClassId);
}

TestDriver::TestDriver() : references(1), channelInfoCalls(0), window(shared), stream(shared) {
    if (shared.config().threadAffine) {
        // Set before the first RecordCall, so the expected thread is known from the first log
        // entry on.
        shared.ExpectCallsFrom(GetCurrentThreadId());
    }
    InterlockedIncrement(&liveObjects);
    InterlockedIncrement(&shared.record().liveInstances);
    shared.RecordCall(TD_instanceCreated, AsArg(this));
}

TestDriver::~TestDriver() {
    // Must come before the window is destroyed: Shutdown waits for the stream thread, which may
    // still be sending to that window. The record is still written below, so shared has to outlive
    // both.
    stream.Shutdown();
    window.Destroy();
    shared.RecordCall(TD_instanceDestroyed, AsArg(this));
    InterlockedDecrement(&shared.record().liveInstances);
    InterlockedDecrement(&liveObjects);
}

long TestDriver::LiveObjects() {
    return liveObjects;
}

HRESULT STDMETHODCALLTYPE TestDriver::QueryInterface(REFIID iid, void** object) {
    // Only the first 32 bits of the iid fit the log's scalar argument.
    shared.RecordCall(TD_QueryInterface, static_cast<long>(iid.Data1));
    if (object == nullptr) {
        return E_POINTER;
    }
    if (Offers(iid)) {
        *object = static_cast<IASIO*>(this);
        // Goes through the logged AddRef, so a successful query leaves two entries:
        // TD_QueryInterface, then TD_AddRef.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TestDriver::AddRef() {
    shared.RecordCall(TD_AddRef);
    return InterlockedIncrement(&references);
}

// Stays inside the call when the test asked for it to be stuck, until the test releases it, or
// slow, for as long as the test said.
void TestDriver::MaybeStick(long call) {
    const bool teardown = call == TD_stop || call == TD_disposeBuffers || call == TD_Release;
    // The delay covers the three teardown calls only and comes before the stuck check, so one call
    // can be first slow and then stuck.
    if (teardown && shared.config().slowTeardownMilliseconds > 0) {
        Sleep(static_cast<DWORD>(shared.config().slowTeardownMilliseconds));
    }
    if (shared.config().stuckCall != call) {
        return;
    }
    // Raised before the wait begins, so a test can wait for this flag and know that the host is
    // inside the call.
    InterlockedExchange(&shared.record().stuckCallEntered, 1);
    // Polled every 20 ms. While releaseStuckCall stays nonzero, later calls of the same kind pass
    // straight through.
    while (shared.config().releaseStuckCall == 0) {
        Sleep(20);
    }
}

ULONG STDMETHODCALLTYPE TestDriver::Release() {
    shared.RecordCall(TD_Release);
    MaybeStick(TD_Release);
    // All use of the record comes before the decrement, since shared is a member and goes with the
    // object.
    InterlockedIncrement(&shared.record().releaseCalls);
    // Kept in a local because the members are gone after the delete. With two references left this
    // returns 1 and the object lives on; with one it returns 0.
    long left = InterlockedDecrement(&references);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

ASIOBool TestDriver::init(void* sysHandle) {
    shared.RecordCall(TD_init, AsArg(sysHandle));
    MaybeStick(TD_init);
    if (shared.config().threadAffine) {
        // Done even when init is configured to fail; the destructor removes the window in either
        // case. A repeated init keeps the first window, as Create returns early.
        window.Create();
        stream.SendToWindow(&window);
    }
    return shared.config().initSucceeds ? ASIOTrue : ASIOFalse;
}

void TestDriver::getDriverName(char* name) {
    shared.RecordCall(TD_getDriverName, AsArg(name));
    // The host's buffer must hold 32 bytes, all of which are written.
    CopyText(name, "Kelvan Test Driver", 32);
}

long TestDriver::getDriverVersion() {
    shared.RecordCall(TD_getDriverVersion);
    return 0x0102;
}

void TestDriver::getErrorMessage(char* string) {
    shared.RecordCall(TD_getErrorMessage, AsArg(string));
    // At most 123 characters of the configured message reach the host, plus the terminator.
    CopyText(string, shared.config().initErrorMessage, 124);
}

ASIOError TestDriver::start() {
    shared.RecordCall(TD_start);
    // A configured failure returns before the stream is touched, so no streaming begins.
    if (shared.config().startResult != ASE_OK) {
        return shared.config().startResult;
    }
    return stream.Start();
}

ASIOError TestDriver::stop() {
    shared.RecordCall(TD_stop);
    // Held before the stream is signalled, so blocks can keep reaching the host while this call is
    // stuck or slow.
    MaybeStick(TD_stop);
    return stream.Stop();
}

ASIOError TestDriver::getChannels(long* numInputChannels, long* numOutputChannels) {
    shared.RecordCall(TD_getChannels, AsArg(numInputChannels), AsArg(numOutputChannels));
    *numInputChannels = shared.config().inputChannels;
    *numOutputChannels = shared.config().outputChannels;
    return ASE_OK;
}

ASIOError TestDriver::getLatencies(long* inputLatency, long* outputLatency) {
    shared.RecordCall(TD_getLatencies, AsArg(inputLatency), AsArg(outputLatency));
    *inputLatency = shared.config().inputLatency;
    *outputLatency = shared.config().outputLatency;
    return ASE_OK;
}

ASIOError TestDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                    long* granularity) {
    shared.RecordCall(TD_getBufferSize, AsArg(minSize), AsArg(maxSize), AsArg(preferredSize),
                      AsArg(granularity));
    const TestDriverConfig& config = shared.config();
    *minSize = config.minSize;
    *maxSize = config.maxSize;
    *preferredSize = stream.PreferredSize();
    *granularity = config.granularity;
    return ASE_OK;
}

// The driver runs at one rate only, like one that follows an external clock or a device that
// keeps its own rate.
ASIOError TestDriver::canSampleRate(ASIOSampleRate sampleRate) {
    // The log drops the fraction, so 44100.5 appears as 44100, while the comparison below uses the
    // full value.
    shared.RecordCall(TD_canSampleRate, static_cast<long>(sampleRate));
    return sampleRate == stream.SampleRate() ? ASE_OK : ASE_NoClock;
}

ASIOError TestDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    shared.RecordCall(TD_getSampleRate, AsArg(sampleRate));
    const ASIOError result = shared.config().getSampleRateResult;
    // On a configured error the host's variable is left as it was.
    if (result == ASE_OK) {
        *sampleRate = stream.SampleRate();
    }
    return result;
}

ASIOError TestDriver::setSampleRate(ASIOSampleRate sampleRate) {
    shared.RecordCall(TD_setSampleRate, static_cast<long>(sampleRate));
    // Kept here as a double because the log entry is truncated.
    shared.record().setSampleRateValue = sampleRate;
    // Accepting a rate does not change it: with the driver at 48000 and acceptsAnyRate set, a
    // request for 44100 gets ASE_OK, yet getSampleRate still reports 48000.
    return sampleRate == stream.SampleRate() || shared.config().acceptsAnyRate ? ASE_OK
                                                                               : ASE_NoClock;
}

ASIOError TestDriver::getClockSources(ASIOClockSource* clocks, long* numSources) {
    shared.RecordCall(TD_getClockSources, AsArg(clocks), AsArg(numSources));
    if (clocks == nullptr || numSources == nullptr || *numSources < 1) {
        return ASE_InvalidParameter;
    }
    // Clears only the first entry, whatever *numSources allows. Its index therefore becomes 0, the
    // one reference that setClockSource accepts.
    std::memset(clocks, 0, sizeof(*clocks));
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    CopyText(clocks->name, "Internal", sizeof(clocks->name));
    *numSources = 1;
    return ASE_OK;
}

ASIOError TestDriver::setClockSource(long reference) {
    shared.RecordCall(TD_setClockSource, reference);
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError TestDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    shared.RecordCall(TD_getSamplePosition, AsArg(sPos), AsArg(tStamp));
    ASIOError result = shared.config().samplePositionResult;
    if (result == ASE_OK) {
        // ASIO splits the position into two 32-bit halves; SamplePosition returns a long, 32 bits
        // on Windows, so the low half holds it.
        sPos->hi = 0;
        sPos->lo = static_cast<unsigned long>(stream.SamplePosition());
        tStamp->hi = 0;
        tStamp->lo = GetTickCount() * 1000000UL;
    }
    return result;
}

ASIOError TestDriver::getChannelInfo(ASIOChannelInfo* info) {
    shared.RecordCall(TD_getChannelInfo, info->channel, info->isInput);
    const TestDriverConfig& config = shared.config();
    // Counts rejected calls too. With channelInfoFailsFrom at 3, calls 0, 1 and 2 can succeed and
    // every later one fails; a negative value turns this off.
    long call = channelInfoCalls++;
    long available = info->isInput ? config.inputChannels : config.outputChannels;
    if ((config.channelInfoFailsFrom >= 0 && call >= config.channelInfoFailsFrom) ||
        info->channel < 0 || info->channel >= available || info->channel >= kTestMaxChannels) {
        return ASE_InvalidParameter;
    }
    info->isActive = stream.HasBuffer(info->isInput, info->channel) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = stream.ChannelType(info->isInput, info->channel);
    // Channels count from 0 but names from 1, so input channel 0 is "In 1".
    std::snprintf(info->name, sizeof(info->name), "%s %ld", info->isInput ? "In" : "Out",
                  info->channel + 1);
    return ASE_OK;
}

ASIOError TestDriver::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                    ASIOCallbacks* callbacks) {
    shared.RecordCall(TD_createBuffers, AsArg(bufferInfos), numChannels, bufferSize,
                      AsArg(callbacks));
    return stream.Create(bufferInfos, numChannels, bufferSize, callbacks);
}

ASIOError TestDriver::disposeBuffers() {
    shared.RecordCall(TD_disposeBuffers);
    // Held before the stream disposes of anything, so the buffers still exist while the call is
    // stuck.
    MaybeStick(TD_disposeBuffers);
    return stream.Dispose();
}

ASIOError TestDriver::controlPanel() {
    shared.RecordCall(TD_controlPanel);
    return ASE_OK;
}

ASIOError TestDriver::future(long selector, void* opt) {
    shared.RecordCall(TD_future, selector, AsArg(opt));
    return ASE_InvalidParameter;
}

ASIOError TestDriver::outputReady() {
    // Logs which outputs were written at the moment of the call: with channels 0 and 1 done the
    // mask is 1 + 2 = 3, and a call made outside a block logs -1. The mask does not affect the
    // result.
    shared.RecordCall(TD_outputReady, stream.OutputsWrittenNow());
    return shared.config().outputReadyResult;
}
