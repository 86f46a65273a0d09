#pragma once
// The channel buffers of one driver instance and the thread that streams blocks through the
// host's callbacks. Like a real driver, Stop only signals: a callback may still be running when it
// returns; Dispose waits for the thread before it frees the buffers.

#include <vector>

#include "DriverShared.h"
#include "DriverWindow.h"

class DriverStream {
public:
    explicit DriverStream(DriverShared& shared);
    ~DriverStream();
    DriverStream(const DriverStream&) = delete;
    DriverStream& operator=(const DriverStream&) = delete;

    // Thread: host (the thread that loaded the driver), for these and Halt and Shutdown. Real time:
    // no.
    ASIOError Create(ASIOBufferInfo* infos, long count, long bufferSize, ASIOCallbacks* callbacks);
    ASIOError Dispose();
    ASIOError Start();
    ASIOError Stop();
    // The window the stream thread sends to every 8 blocks (threadAffine); null: none.
    void SendToWindow(DriverWindow* target) { window = target; }
    // Ends streaming whatever the configuration says; Dispose and the destructor use it.
    void Halt();
    // Halts, waits for the thread and frees the buffers, for an instance released while streaming.
    void Shutdown();

    bool HasBuffers() const { return !buffers.empty(); }
    bool HasBuffer(ASIOBool isInput, long channel) const;
    // Thread: any (the host asks from inside a block). Real time: yes (no lock, no allocation, no
    // system call).
    // Frames delivered since Start.
    long SamplePosition() const { return blocksDelivered * bufferSize; }
    // Thread: any. Real time: yes (no lock, no allocation, no system call).
    // While a block callback runs: the outputs the host has written so far in that block (bit c
    // for output channel c, channels 0 to 31); -1 outside a block.
    long OutputsWrittenNow() const;
    // Thread: host or stream, for these three. Real time: yes (no lock, no allocation, no system
    // call). The preferred size that getBufferSize reports: the configured one, or sizeAfterReset
    // once a reset request has gone out; the same for a channel's type and typeAfterReset.
    long PreferredSize() const;
    // The rate the driver runs at: the configured one, or rateAfterReset once a reset request
    // has gone out.
    double SampleRate() const;
    ASIOSampleType ChannelType(ASIOBool isInput, long channel) const;

private:
    struct Buffer {
        ASIOBool isInput;
        long channel;
        long sampleBytes;
        unsigned char* halves[2];  // each with guard bytes before and after the data
    };

    static DWORD WINAPI ThreadMain(void* stream);
    void Run();
    void WaitUntilDue(long blockNumber);
    bool BeginBlock(long* afterStop);
    void RunBlock(long blockNumber, long afterStop);
    void SendMessages();
    bool ResetDue();
    void SendResetRequests();
    static DWORD WINAPI ResetThreadMain(void* stream);
    void WaitForStop();
    void WaitForBlockToBegin();
    void FillInputs(long blockNumber, long index);
    void FillOutputSentinels(long index);
    long RestoreGuards();
    unsigned long long WrittenOutputs(long index) const;
    unsigned long HashOutput(long channel, long index) const;
    void KeepOutputs(long slot, long index);
    void JoinThread();
    void FreeBuffers();

    DriverShared& shared;
    std::vector<Buffer> buffers;
    long bufferSize;
    ASIOCallbacks* callbacks;
    HANDLE thread;
    DWORD threadId;
    volatile long runningHalf;  // the buffer half of the block in progress, -1 between blocks
    HANDLE wake;  // set by Stop, so that a paced wait ends at once
    CRITICAL_SECTION lock;  // orders Stop against the start of a block
    bool stopRequested;
    bool stopReturned;
    volatile long blocksDelivered;
    volatile long blocksBegun;  // blocks that BeginBlock let begin, over every start
    long createCalls;
    volatile long preferredOverride;  // 0: the configured preferred size
    volatile long retyped;            // 1: every channel has typeAfterReset
    volatile double rateOverride;     // 0: the configured rate
    long resetServedAt;               // the resetAtBlock whose requests went out
    HANDLE resetThread;
    bool messagesSent;  // sendMessages asks once per instance, not again after a reset
    LARGE_INTEGER frequency;
    LARGE_INTEGER startTime;
    DriverWindow* window;
};
