#pragma once
// The host's callbacks as a driver keeps them between createBuffers and disposeBuffers. It asks
// the host once whether it takes time information, and delivers each block through the callback
// the host prefers.

#include "asio/AsioTypes.h"

class HostCallbacks {
public:
    HostCallbacks();

    // Keeps the table and asks about time information (in createBuffers), and forgets it (in
    // disposeBuffers, once the stream thread has ended).
    // Thread: host. Real time: no.
    void Set(const ASIOCallbacks& table);
    void Clear();

    // Hands the host one block: buffer half, the position of its first frame, the system time
    // (ns) it was taken at, and the rate. The time record is reused, so one thread only.
    // Thread: driver. Real time: yes (no lock, no allocation, no system call; the host's own
    // callback runs inside).
    void DeliverBlock(long half, long long samplePosition, long long systemTime, double rate);
    // Asks the host how many frames of the outputs of the block just delivered, from its first
    // frame, are silence it put out while its plug-in held frames back (HeldBackMessage.h):
    // 0 to frames, or -1 when the host does not tell. Between Set and Clear.
    // Thread: driver. Real time: yes (no lock, no allocation, no system call; the host's own
    // callback runs inside).
    long AskHeldBackFrames(long frames);
    // Asks the host to stop, dispose of the buffers and set up again, when it takes the request;
    // answers whether the host said it would. Between Set and Clear.
    // Thread: driver or host. Real time: no (the host posts a message).
    bool RequestReset();
    // Tells the host to read the latencies again, when it takes the message. Between Set and
    // Clear. Thread: driver or host. Real time: no (the host may post a message).
    void AnnounceLatencyChange();

private:
    ASIOCallbacks table;
    bool useTimeInfo;
    ASIOTime timeInfo;
};
