#pragma once
// The JACK driver: the host's blocks run inside the JACK process callback (JackClient), so that
// the program adds no latency of its own. 2 inputs and 2 outputs, every channel Float32LSB; the
// JACK period is the only buffer size and JACK's rate the only sample rate.
//
// When the server changes its period or rate, the host is asked for a reset, which reads both
// again. When the server goes away, the host is asked for a reset too; its start is refused
// while no server answers (the host says so), and a thread of the driver's own asks the server
// four times a second whether it is back, opens the client as soon as it is, and asks the host
// for another reset, which streams again.
//
// KELVAN_JACK_REPORT=FILE makes it append a line to FILE each time a stream ends: its rate and
// period, the blocks it delivered, what ended it and the time the host's blocks took.

#include <windows.h>

#include <atomic>
#include <string>

#include "JackClient.h"
#include "asio/driver/DriverBackend.h"

class JackDriver : public DriverBackend {
public:
    JackDriver();
    ~JackDriver() override;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    // Thread: any (COM's CreateInstance). Real time: no.
    void Attach(DriverCore& core) override { driver = &core; }

    // Thread: host. Real time: no.
    const char* DriverName() const override;
    long DriverVersion() const override;
    const char* ChannelPrefix() const override { return "JACK"; }
    const char* ClockName() const override { return "JACK"; }
    std::string ErrorText() const override { return error; }
    bool Open() override;
    long ChannelsPerDirection() const override { return JackClient::kChannels; }
    ASIOSampleType SampleType() const override { return ASIOSTFloat32LSB; }
    void BufferSizes(long* minimum, long* maximum, long* preferred, long* granularity) override;
    ASIOError CheckBufferSize(long frames) override;
    void Latencies(long bufferFrames, long* input, long* output) override;
    ASIOError CanSampleRate(double rate) override;
    double SampleRate() const override;
    ASIOError SetSampleRate(double rate, bool buffersPrepared) override;
    // The outputs leave when the process callback returns.
    bool TakesOutputReady() const override { return false; }
    void ShowControlPanel() override {}
    ASIOError OpenStreams(long bufferFrames, bool afresh) override;
    void CloseStreams(bool afresh) override;
    ASIOError StartStreams() override;
    void AbandonStart() override {}

    // Waits while the blocks run in the process callback, and asks for the reset when the
    // server changed or went away.
    // Thread: driver. Real time: no (the blocks run on JACK's thread).
    void Stream(DriverCore& core) override;

private:
    // Thread: driver. Real time: no.
    void WriteReport(const char* ending) const;
    static DWORD WINAPI WatchEntry(void* self);
    void Watch();
    void StartWatch();
    void EndWatch();

    DriverCore* driver;
    JackClient client;
    std::string error;
    long bufferFrames;
    // The period and rate the host's buffers were made for, while they are.
    long streamPeriod;
    long streamRate;
    // The thread that waits for a server that went away.
    HANDLE watch;
    std::atomic<bool> watchEnds;
};
