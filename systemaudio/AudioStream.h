#pragma once
// One direction of the system's audio through WASAPI: the default endpoint of that direction and
// a shared-mode, event-driven stream on it, in 32-bit float stereo. The system's audio engine (on
// Windows) or Wine's sound-server bridge converts to and from the device's own format.
//
// The host's thread opens, initialises, starts, stops and closes the stream; the driver's stream
// thread only moves audio (CaptureStream::NextPacket and ReleasePacket, RenderStream::Queued,
// Write and WriteSilence), which WASAPI allows from any thread.

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <string>

class AudioStream {
public:
    static const int kChannels = 2;

    virtual ~AudioStream();

    // Thread: host (the thread that set the driver up). Real time: no.
    // Finds the default device of the direction and prepares a client on it; keeps the device it
    // has. Answers false with a message for the user when there is none.
    bool Open(std::string* error);
    // The device's name as the system shows it (UTF-8); empty when it has none.
    std::string DeviceName() const;

    // The device's default and shortest periods, in frames at the given rate.
    bool DevicePeriods(double rate, long* defaultFrames, long* minimumFrames);
    // The rate the device runs at in shared mode (the system's mix format): a stream at another
    // rate is converted.
    bool DeviceRate(double* rate);

    // Thread: host. Real time: no.
    // Sets the stream up at the rate, with a buffer of at least bufferFrames (0: the system's
    // smallest) and an event the system signals once per period. When the device cannot run at
    // the rate, the system is asked to convert. Answers the WASAPI result.
    HRESULT Initialize(double rate, long bufferFrames);
    bool IsInitialized() const { return initialized; }
    // Thread: host or driver (the stream waits on it). Real time: yes (no lock, no allocation, no
    // system call).
    HANDLE Event() const { return event; }
    // The stream's buffer and its latency as the system reports it, in frames.
    long BufferFrames() const { return bufferFrames; }
    long LatencyFrames() const { return latencyFrames; }

    // Thread: host. Real time: no.
    HRESULT Start();
    // Stops the stream and empties what it holds, so that a later Start begins afresh.
    HRESULT StopAndReset();
    // Gives the stream up; the device stays open and the next Initialize starts a new one.
    void Close();
    // Gives the stream and the device up: the next Open finds the default device of that moment.
    void CloseDevice();

protected:
    explicit AudioStream(EDataFlow direction);
    // Asks the initialised client for the service of the direction.
    virtual HRESULT GetService(IAudioClient* client) = 0;
    virtual void ReleaseService() = 0;

    IAudioClient* client;

private:
    bool Activate();
    static void Format(double rate, WAVEFORMATEXTENSIBLE* format);

    EDataFlow direction;
    IMMDevice* device;
    HANDLE event;
    bool initialized;
    bool started;
    long bufferFrames;
    long latencyFrames;
};
