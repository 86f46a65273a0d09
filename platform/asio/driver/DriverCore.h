#pragma once
// The ASIO driver that the project's driver DLLs serve: one object per CoCreateInstance, over the
// backend of its DLL (DriverBackend.h). It keeps what every driver of the project does the same
// way: the state (loaded, initialised, buffers prepared, running) that every call is checked
// against, the channel buffers, the host's callbacks, the stream thread and the sample position.
//
// The stream thread runs from start() until stop() or the backend's own end. stop() only asks it
// to end, so a block may still run when it returns; disposeBuffers() and the release wait for it,
// answering the messages sent to the waiting thread meanwhile, so that a callback that sends to
// the host's window cannot deadlock with them. A callback cannot start, dispose of or release the
// driver whose block it runs in.
//
// The reset: a backend that can no longer stream as set up (its device went away, the system's
// default device changed) calls RequestReset from its stream thread: the blocks stop, and the host
// is asked to stop, dispose of the buffers and create them again. The next disposeBuffers and
// createBuffers then open the device afresh (DriverBackend.h), so that the host's reset, which
// keeps this object, gets a driver that streams again.

#include <windows.h>

#include <atomic>
#include <vector>

#include "asio/driver/AsioDriverObject.h"
#include "asio/driver/DriverBackend.h"
#include "asio/driver/HostCallbacks.h"
#include "asio/driver/StreamThread.h"

enum class DriverState { Loaded, Initialised, BuffersPrepared, Running };

class DriverCore : public AsioDriverObject {
public:
    // Takes the backend, and counts itself in liveDrivers (for DllCanUnloadNow) while it lives.
    // Thread: any (COM's CreateInstance). Real time: no.
    DriverCore(const CLSID& classId, DriverBackend* backend, LONG* liveDrivers);
    ~DriverCore() override;
    DriverCore(const DriverCore&) = delete;
    DriverCore& operator=(const DriverCore&) = delete;

    // The host's calls. Thread: host (the thread that set the driver up). Real time: no.
    ASIOBool ASIO_METHOD init(void* sysHandle) override;
    void ASIO_METHOD getDriverName(char* name) override;
    long ASIO_METHOD getDriverVersion() override;
    void ASIO_METHOD getErrorMessage(char* string) override;
    ASIOError ASIO_METHOD start() override;
    ASIOError ASIO_METHOD getChannels(long* numInputChannels, long* numOutputChannels) override;
    ASIOError ASIO_METHOD getLatencies(long* inputLatency, long* outputLatency) override;
    ASIOError ASIO_METHOD getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                        long* granularity) override;
    ASIOError ASIO_METHOD canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError ASIO_METHOD getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError ASIO_METHOD setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError ASIO_METHOD getClockSources(ASIOClockSource* clocks, long* numSources) override;
    ASIOError ASIO_METHOD setClockSource(long reference) override;
    ASIOError ASIO_METHOD getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError ASIO_METHOD createBuffers(ASIOBufferInfo* bufferInfos, long numChannels,
                                        long bufferSize, ASIOCallbacks* callbacks) override;
    ASIOError ASIO_METHOD disposeBuffers() override;
    ASIOError ASIO_METHOD controlPanel() override;
    ASIOError ASIO_METHOD future(long selector, void* opt) override;

    // Also from inside a block. Thread: host or driver. Real time: yes (no lock, no allocation;
    // stop sets an event).
    ASIOError ASIO_METHOD stop() override;
    ASIOError ASIO_METHOD getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError ASIO_METHOD outputReady() override;

    // Thread: host or driver. Real time: yes (no lock, no allocation, no system call).
    DriverState State() const;

    // What the backend's stream uses, between start() and the end of its Stream.
    // Thread: driver. Real time: yes (no lock, no allocation, no system call).
    bool Running() const { return thread.Running(); }
    // Set when the stream is to end: the stream waits on it beside its own events.
    HANDLE StopEvent() const { return thread.StopEvent(); }
    bool InputActive(long channel) const { return active[channel] != 0; }
    bool OutputActive(long channel) const { return active[channels + channel] != 0; }
    // One half of a channel's buffer: a block's samples, 4 bytes each.
    void* Input(long channel, long half);
    void* Output(long channel, long half);
    // The half the next block uses.
    long NextHalf() const { return static_cast<long>(blocks & 1); }
    // Whether the host called outputReady during the last block.
    bool OutputsReady() const { return outputsReady.load(); }
    // Hands the host the next block, its inputs filled: stamps the sample position (frames since
    // start()) and the system time, calls the host and answers the half it used.
    // Thread: driver. Real time: yes (no lock, no allocation; reads the performance counter).
    long DeliverBlock();
    // Asks the host how many frames of the last block's outputs, from their start, are silence
    // it put out while its plug-in held frames back; -1 when it does not tell
    // (HeldBackMessage.h). Thread: driver. Real time: yes (no lock, no allocation, no system
    // call; the host's callback runs inside).
    long AskHeldBackFrames() { return callbacks.AskHeldBackFrames(bufferFrames); }
    // Tells the host to read the latencies again.
    // Thread: driver. Real time: no (the host may post a message).
    void AnnounceLatencyChange() { callbacks.AnnounceLatencyChange(); }
    // The stream cannot go on as set up: ends the blocks and asks the host for a reset, after
    // which the device is opened afresh.
    // Thread: driver. Real time: no (the host posts a message).
    void RequestReset();

private:
    static DWORD WINAPI ThreadEntry(void* self);
    bool Reached(DriverState needed) const;
    float* Storage(long index, long half);
    void FreeBuffers();

    DriverBackend* backend;
    LONG* liveDrivers;
    // Loaded, Initialised or BuffersPrepared; Running is BuffersPrepared with the thread running.
    DriverState phase;
    long channels;  // per direction, once initialised

    long bufferFrames;
    // Input c is channel c, output c is channels + c: both halves of a channel side by side.
    std::vector<std::vector<float>> buffers;
    std::vector<char> active;
    HostCallbacks callbacks;

    StreamThread thread;
    std::atomic<bool> resetRequested;  // by the stream, until the streams are opened afresh
    std::atomic<bool> outputsReady;
    double streamRate;      // the rate at start()
    long long blocks;       // stream thread: since start()
    long long position;     // stream thread: frames delivered since start()
    std::atomic<long long> blockPosition;  // of the block being delivered
    std::atomic<long long> blockTime;      // its system time, in nanoseconds
};
