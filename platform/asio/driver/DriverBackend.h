#pragma once
// What a driver of the project has of its own: where the samples come from and where they go (a
// signal and a recording, the system's audio devices). DriverCore answers the host, checks every
// call against its state and calls these in the order given here; a backend never sees a call
// that its state does not allow.
//
// Lifetime of the streams, and the reset contract: OpenStreams (in createBuffers) opens the
// device and prepares the streams for a buffer size, CloseStreams (in disposeBuffers, once the
// stream thread has ended) gives them up. After the backend has asked the host for a reset
// (DriverCore::RequestReset), CloseStreams and OpenStreams get afresh = true: they let go of the
// device the backend had and open the one that is current now, so that the reset that keeps the
// same driver object finds the device again.

#include <string>

#include "asio/AsioTypes.h"

class DriverCore;

class DriverBackend {
public:
    virtual ~DriverBackend() {}

    // The driver that serves this backend, once, before any other call. A backend that asks the
    // host for a reset from a thread of its own (outside Stream) keeps it.
    // Thread: any (COM's CreateInstance). Real time: no.
    virtual void Attach(DriverCore&) {}

    // Who the driver is.
    // Thread: host. Real time: no.
    virtual const char* DriverName() const = 0;
    virtual long DriverVersion() const = 0;
    // Its channels are called "<ChannelPrefix> In 1", "<ChannelPrefix> Out 2"...
    virtual const char* ChannelPrefix() const = 0;
    virtual const char* ClockName() const = 0;
    // The reason of the last failure, for getErrorMessage; empty when there is none.
    virtual std::string ErrorText() const = 0;

    // init: reads the settings and opens what the driver needs to describe itself. Answers false
    // with the reason in ErrorText.
    // Thread: host. Real time: no.
    virtual bool Open() = 0;

    // What the driver offers, once open. Every channel's samples are 4 bytes wide.
    // Thread: host. Real time: no.
    virtual long ChannelsPerDirection() const = 0;
    virtual ASIOSampleType SampleType() const = 0;
    virtual void BufferSizes(long* minimum, long* maximum, long* preferred, long* granularity) = 0;
    // ASE_OK for a buffer size createBuffers may take, otherwise the error it answers.
    virtual ASIOError CheckBufferSize(long frames) = 0;
    // bufferFrames is 0 while no buffers are prepared.
    virtual void Latencies(long bufferFrames, long* input, long* output) = 0;
    virtual ASIOError CanSampleRate(double rate) = 0;
    virtual double SampleRate() const = 0;
    virtual ASIOError SetSampleRate(double rate, bool buffersPrepared) = 0;
    // Whether the host's outputReady is taken (DriverCore::OutputsReady tells the stream).
    virtual bool TakesOutputReady() const = 0;
    virtual void ShowControlPanel() = 0;

    // createBuffers, with the request checked: prepares the streams for blocks of bufferFrames.
    // Answers ASE_OK or the error createBuffers answers.
    // Thread: host. Real time: no.
    virtual ASIOError OpenStreams(long bufferFrames, bool afresh) = 0;
    // disposeBuffers (and the driver's release), after the stream thread has ended.
    virtual void CloseStreams(bool afresh) = 0;
    // start(), before the stream thread starts: ASE_OK, or the error start() answers.
    virtual ASIOError StartStreams() = 0;
    // A start() that failed after StartStreams succeeded.
    virtual void AbandonStart() = 0;

    // The stream thread's body, from start() until core.Running() is false (the host's stop, or
    // the backend's own end): fill the inputs of core.NextHalf(), core.DeliverBlock(), take the
    // outputs. May return earlier (a finished render, a lost device).
    // Thread: driver. Real time: yes for the block path (no lock, no allocation; system calls
    // only to wait for the next block and to move its samples to and from the device).
    virtual void Stream(DriverCore& core) = 0;
};
