/*
 * Carries a host's calls through a fixed order: init opens the backend, createBuffers allocates
 * the channel memory and takes the callbacks, and start launches the thread that runs the
 * backend's Stream. That stream comes back through DeliverBlock for each block, which stamps the
 * position and time and calls the host. Calls that come too early for the current state are
 * refused with an error. Teardown runs the other way, and the thread has to end before anything it
 * uses is given up.
 */
#include "asio/driver/DriverCore.h"

#include <cstdio>
#include <memory>

#include "asio/AsioText.h"
#include "asio/driver/ChannelRequest.h"
#include "asio/driver/DriverClock.h"

DriverCore::DriverCore(const CLSID& classId, DriverBackend* backend, LONG* liveDrivers)
    : AsioDriverObject(classId), backend(backend), liveDrivers(liveDrivers),
      phase(DriverState::Loaded), channels(0), bufferFrames(0), resetRequested(false),
      outputsReady(false), streamRate(0.0), blocks(0), position(0), blockPosition(0),
      blockTime(0) {
    InterlockedIncrement(liveDrivers);
    backend->Attach(*this);
}

DriverCore::~DriverCore() {
    stop();
    if (!thread.IsCurrent()) {
        // Stream works on the backend and on this object, so the thread is waited for before
        // either goes.
        thread.JoinAnsweringSentMessages();
    }
    delete backend;  // it closes what it still holds
    InterlockedDecrement(liveDrivers);
}

// Running is not stored in phase: once the thread no longer counts as running, the state falls
// back to BuffersPrepared by itself, and start() can be called again on the same buffers.
DriverState DriverCore::State() const {
    if (phase == DriverState::BuffersPrepared && thread.Running()) {
        return DriverState::Running;
    }
    return phase;
}

// Relies on the order in which DriverState declares its values: Running (3) also satisfies a call
// that needs Initialised (1).
bool DriverCore::Reached(DriverState needed) const {
    return static_cast<int>(State()) >= static_cast<int>(needed);
}

ASIOBool DriverCore::init(void*) {
    // A repeated init succeeds without opening the backend again or wiping the channel tables
    // below.
    if (Reached(DriverState::Initialised)) {
        return ASIOTrue;
    }
    if (!backend->Open()) {
        return ASIOFalse;
    }
    channels = backend->ChannelsPerDirection();
    buffers.assign(static_cast<size_t>(2 * channels), std::vector<float>());
    active.assign(static_cast<size_t>(2 * channels), 0);
    phase = DriverState::Initialised;
    return ASIOTrue;
}

// 32 here and 124 below are the sizes of the text fields in ASIODriverInfo, terminator included,
// so a name keeps at most 31 characters.
void DriverCore::getDriverName(char* name) { CopyAsioText(name, backend->DriverName(), 32); }

long DriverCore::getDriverVersion() { return backend->DriverVersion(); }

void DriverCore::getErrorMessage(char* string) {
    CopyAsioText(string, backend->ErrorText().c_str(), 124);
}

ASIOError DriverCore::start() {
    if (!Reached(DriverState::BuffersPrepared)) {
        return ASE_InvalidMode;
    }
    if (thread.Running()) {
        return ASE_OK;
    }
    if (thread.IsCurrent()) {
        return ASE_InvalidMode;  // a callback cannot restart the thread it runs on
    }
    thread.JoinAnsweringSentMessages();  // a thread stopped but not yet disposed of
    ASIOError started = backend->StartStreams();
    if (started != ASE_OK) {
        return started;
    }
    // Reset before the thread starts, because the stream thread advances these itself: the first
    // block uses half 0 at position 0.
    blocks = 0;
    position = 0;
    blockPosition = 0;
    blockTime = 0;
    outputsReady = false;
    streamRate = backend->SampleRate();
    if (!thread.Start(ThreadEntry, this)) {
        backend->AbandonStart();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

// Needs no particular state and answers ASE_OK even when nothing runs, which the destructor relies
// on.
ASIOError DriverCore::stop() {
    thread.RequestStop();
    return ASE_OK;
}

ASIOError DriverCore::getChannels(long* numInputChannels, long* numOutputChannels) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    *numInputChannels = channels;
    *numOutputChannels = channels;
    return ASE_OK;
}

ASIOError DriverCore::getLatencies(long* inputLatency, long* outputLatency) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    backend->Latencies(Reached(DriverState::BuffersPrepared) ? bufferFrames : 0, inputLatency,
                       outputLatency);
    return ASE_OK;
}

ASIOError DriverCore::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                    long* granularity) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    backend->BufferSizes(minSize, maxSize, preferredSize, granularity);
    return ASE_OK;
}

ASIOError DriverCore::canSampleRate(ASIOSampleRate rate) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    return backend->CanSampleRate(rate);
}

ASIOError DriverCore::getSampleRate(ASIOSampleRate* rate) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    *rate = backend->SampleRate();
    return ASE_OK;
}

ASIOError DriverCore::setSampleRate(ASIOSampleRate rate) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    return backend->SetSampleRate(rate, Reached(DriverState::BuffersPrepared));
}

ASIOError DriverCore::getClockSources(ASIOClockSource* clocks, long* numSources) {
    return DescribeOnlyClock(clocks, numSources, backend->ClockName());
}

ASIOError DriverCore::setClockSource(long reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError DriverCore::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (!Reached(DriverState::Running)) {
        return ASE_SPNotAdvancing;
    }
    SplitAsio64(blockPosition, &sPos->hi, &sPos->lo);
    SplitAsio64(blockTime, &tStamp->hi, &tStamp->lo);
    return ASE_OK;
}

ASIOError DriverCore::getChannelInfo(ASIOChannelInfo* info) {
    if (!Reached(DriverState::Initialised)) {
        return ASE_NotPresent;
    }
    if (info == nullptr || info->channel < 0 || info->channel >= channels) {
        return ASE_InvalidParameter;
    }
    bool input = info->isInput != ASIOFalse;
    // With 2 channels per direction, output channel 1 is entry 3 here, and its name below ends in
    // "Out 2", as names count from 1.
    info->isActive = active[(input ? 0 : channels) + info->channel] ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = backend->SampleType();
    std::snprintf(info->name, sizeof(info->name), "%s %s %ld", backend->ChannelPrefix(),
                  input ? "In" : "Out", info->channel + 1);
    return ASE_OK;
}

ASIOError DriverCore::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels,
                                    long bufferSize, ASIOCallbacks* hostCallbacks) {
    // Exactly Initialised, not merely reached: a second createBuffers without disposeBuffers in
    // between is refused.
    if (State() != DriverState::Initialised) {
        return ASE_InvalidMode;
    }
    if (bufferInfos == nullptr || hostCallbacks == nullptr || numChannels < 1 ||
        numChannels > 2 * channels) {
        return ASE_InvalidParameter;
    }
    ASIOError size = backend->CheckBufferSize(bufferSize);
    if (size != ASE_OK) {
        return size;
    }
    // Read into a separate table, so a refused request leaves the active flags as they were.
    std::unique_ptr<bool[]> want(new bool[static_cast<size_t>(2 * channels)]());
    if (!ReadWantedChannels(bufferInfos, numChannels, channels, want.get())) {
        return ASE_InvalidParameter;
    }
    // The last step that can answer an error. The driver's own fields change only after it, so a
    // failure leaves resetRequested set and the next attempt still opens the device afresh.
    ASIOError opened = backend->OpenStreams(bufferSize, resetRequested);
    if (opened != ASE_OK) {
        return opened;
    }
    resetRequested = false;
    bufferFrames = bufferSize;
    for (long c = 0; c < 2 * channels; ++c) {
        active[c] = want[c] ? 1 : 0;
        // Every channel gets zeroed memory, wanted or not, so Input and Output point to real
        // storage for each. A block of 256 frames takes 512 entries.
        buffers[c].assign(static_cast<size_t>(2 * bufferSize), 0.0f);
    }
    for (long i = 0; i < numChannels; ++i) {
        long index = (bufferInfos[i].isInput ? 0 : channels) + bufferInfos[i].channelNum;
        // The host keeps these addresses, so the vectors must not be resized until disposeBuffers.
        bufferInfos[i].buffers[0] = Storage(index, 0);
        bufferInfos[i].buffers[1] = Storage(index, 1);
    }
    callbacks.Set(*hostCallbacks);
    phase = DriverState::BuffersPrepared;
    return ASE_OK;
}

ASIOError DriverCore::disposeBuffers() {
    if (!Reached(DriverState::BuffersPrepared)) {
        return ASE_InvalidMode;
    }
    if (thread.IsCurrent()) {
        return ASE_InvalidMode;  // the block that is running still uses them
    }
    stop();
    thread.JoinAnsweringSentMessages();
    // After the join, as a last block may still use the streams, buffers and callbacks. The reset
    // flag is passed on but not cleared, because the next createBuffers needs it too.
    backend->CloseStreams(resetRequested);
    FreeBuffers();
    callbacks.Clear();
    phase = DriverState::Initialised;
    return ASE_OK;
}

ASIOError DriverCore::controlPanel() {
    backend->ShowControlPanel();
    return ASE_OK;
}

ASIOError DriverCore::future(long, void*) { return ASE_InvalidParameter; }

ASIOError DriverCore::outputReady() {
    if (!backend->TakesOutputReady()) {
        return ASE_NotPresent;
    }
    // DeliverBlock clears this before it calls the host, so the stream finds it set only if the
    // call came since the last block began.
    outputsReady = true;
    return ASE_OK;
}

void* DriverCore::Input(long channel, long half) { return Storage(channel, half); }

void* DriverCore::Output(long channel, long half) { return Storage(channels + channel, half); }

// The float type serves as a 4-byte unit; the backend's SampleType says what the bytes hold. With
// 256 frames, half 1 starts at entry 256.
float* DriverCore::Storage(long index, long half) {
    return buffers[index].data() + half * bufferFrames;
}

long DriverCore::DeliverBlock() {
    long half = NextHalf();
    long long now = SystemTimeNanoseconds();
    // Published before the callback, so that getSamplePosition called inside the block gives this
    // block's values.
    blockPosition = position;
    blockTime = now;
    outputsReady = false;
    callbacks.DeliverBlock(half, position, now, streamRate);
    // Advanced only after the host returns. With 256 frames the third block has blocks at 2, so it
    // uses half 0 at position 512. From here NextHalf names the other half, so the outputs must be
    // taken from the half returned.
    position += bufferFrames;
    ++blocks;
    return half;
}

void DriverCore::RequestReset() {
    // Set before the host is asked, so that the disposeBuffers that follows sees it. The stream
    // thread tears nothing down itself, since disposeBuffers has to wait for it to end.
    resetRequested = true;
    thread.RequestStop();
    callbacks.RequestReset();
}

DWORD WINAPI DriverCore::ThreadEntry(void* self) {
    DriverCore* core = static_cast<DriverCore*>(self);
    core->backend->Stream(*core);
    return 0;
}

void DriverCore::FreeBuffers() {
    // Only the samples are dropped: the outer vector keeps its 2 * channels entries, which the
    // next createBuffers fills by index.
    for (size_t c = 0; c < buffers.size(); ++c) {
        buffers[c].clear();
        active[c] = 0;
    }
    bufferFrames = 0;
}
