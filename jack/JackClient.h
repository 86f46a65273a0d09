#pragma once
// The driver's JACK client: "Kelvan" on the server that answers (JACK_DEFAULT_SERVER chooses
// among several), with the ports in_1, in_2, out_1 and out_2, active from Open to Close. It
// connects them to the system's first two capture and playback ports, unless the environment
// says KELVAN_JACK_CONNECT=0 (the user or a test connects them).
//
// The host's blocks run inside the JACK process callback, between StartBlocks and StopBlocks:
// the JACK period is the block and the inputs of a cycle come out in the same cycle. Outside
// them, and in a cycle of another length than the host's buffers (the period was just changed),
// the outputs are silent. What the server tells its other callbacks (the period, the rate, its
// going away) is only recorded: those may run on threads that Wine does not know, where no
// Windows call may be made, and the driver's own threads look at it.

#include <atomic>
#include <string>

#include "JackApi.h"

class DriverCore;

class JackClient {
public:
    static const long kChannels = 2;  // per direction

    JackClient();
    // Closes the client.
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Opens the client, registers its ports, activates it and connects them. Answers false with
    // the reason in error, and leaves nothing open.
    // Thread: host, or the driver's own that waits for the server. Real time: no.
    bool Open(std::string* error);
    // Thread: host. Real time: no.
    void Close();
    bool IsOpen() const { return client != nullptr; }

    // What the server said last: its period (frames), its rate (Hz), whether it went away.
    // Thread: any. Real time: yes (no lock, no allocation, no system call).
    long Period() const { return period.load(); }
    long Rate() const { return rate.load(); }
    bool ServerGone() const { return serverGone.load(); }
    // The latencies, in frames, from the system's capture to in_1 and from out_1 to its playback.
    // Thread: host. Real time: no.
    void PortLatencies(long* capture, long* playback) const;

    // The blocks of core, with buffers of frames, run in the process callback from now on.
    // Thread: driver. Real time: no.
    void StartBlocks(DriverCore* core, long frames);
    // Answers once no block of the core runs, nor will.
    // Thread: driver. Real time: no (it waits for the block that runs).
    void StopBlocks();
    // The blocks the core was handed since StartBlocks, and the time the host took for them
    // (nanoseconds, all together and the longest).
    // Thread: driver, after StopBlocks. Real time: no.
    long long BlocksDelivered() const { return blocksDelivered; }
    long long HostTimeTotal() const { return hostTimeTotal; }
    long long HostTimeLongest() const { return hostTimeLongest; }

private:
    static int OnProcess(jack_nframes_t frames, void* self);
    static int OnBufferSize(jack_nframes_t frames, void* self);
    static int OnSampleRate(jack_nframes_t rate, void* self);
    static void OnShutdown(jack_status_t code, const char* reason, void* self);
    void Process(jack_nframes_t frames);
    bool RegisterPorts(std::string* error);
    void ConnectToSystem();

    jack_client_t* client;
    jack_port_t* inputs[kChannels];
    jack_port_t* outputs[kChannels];
    std::atomic<long> period;
    std::atomic<long> rate;
    std::atomic<bool> serverGone;
    // The core whose blocks run, and their length; a block in the process callback is marked
    // inside, so that StopBlocks can wait for it.
    std::atomic<DriverCore*> blockCore;
    std::atomic<long> blockFrames;
    std::atomic<bool> inBlock;
    // JACK's thread, between StartBlocks and StopBlocks.
    long long blocksDelivered;
    long long hostTimeTotal;
    long long hostTimeLongest;
};
