#pragma once
// The host's callbacks as a driver keeps them between createBuffers and disposeBuffers. It asks
// the host once whether it takes time information, and delivers each block through the callback
// the host prefers.

#include "asio/AsioTypes.h"

class HostCallbacks {
public:
    HostCallbacks();

    // Keeps the table and asks about time information. Host thread, in createBuffers.
    void Set(const ASIOCallbacks& table);
    void Clear();

    // Hands the host one block: buffer half, the position of its first frame, the system time
    // (ns) it was taken at, and the rate. Stream thread only: the time record is reused.
    void DeliverBlock(long half, long long samplePosition, long long systemTime, double rate);
    // Asks the host to stop, dispose of the buffers and set up again, when it takes the request.
    // Any thread; answers whether the host said it would.
    bool RequestReset();
    // Tells the host to read the latencies again, when it takes the message. Any thread.
    void AnnounceLatencyChange();

private:
    ASIOCallbacks table;
    bool useTimeInfo;
    ASIOTime timeInfo;
};
