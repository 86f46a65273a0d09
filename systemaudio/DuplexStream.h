#pragma once
// The system-audio driver's stream between its two devices, once they are open: recorded packets
// go into the FIFO (ClockBridge), each block the host gets is taken from it as soon as playback
// has room, and the host's output is queued for playback at once. It sets the levels the FIFO and
// the playback queue keep from the block and the device's period, inserts silence when playback
// is about to run dry, drops the oldest frames (crossfaded) when recording runs ahead, and widens
// or narrows the latency margin (narrowed by a glide of the resampler's ratio, not a cut). Opening and closing the devices, and what follows when they go away, are
// the driver's (SystemAudioDriver.h).

#include <windows.h>

#include "CaptureStream.h"
#include "ClockBridge.h"
#include "LatencyMargin.h"
#include "RenderStream.h"

class DriverCore;

class DuplexStream {
public:
    // The two devices' streams, owned by the driver and opened and closed by it.
    DuplexStream(CaptureStream& capture, RenderStream& render);
    DuplexStream(const DuplexStream&) = delete;
    DuplexStream& operator=(const DuplexStream&) = delete;

    // Thread: host (not streaming). Real time: no. The levels for blocks of blockFrames at rate,
    // with the playback device's period.
    void SetLevels(long blockFrames, long periodFrames, double rate);
    // Thread: host (not streaming). Real time: no. The frames the playback stream's buffer must
    // hold at these levels.
    long PlaybackBufferFrames() const;
    // The playback frames queued after a block is written.
    long QueueTarget() const { return queueTarget; }
    // Thread: host (not streaming), once both devices' streams are initialised. Real time: no.
    // Makes the FIFO's room at the levels set.
    void Allocate(double rate);
    // Thread: host. Real time: no. The latencies for buffers of bufferFrames (0: none prepared)
    // with the playback device's period.
    void Latencies(long bufferFrames, long period, long* input, long* output) const;

    // Thread: host, in start(), with both devices' streams stopped. Real time: no. Starts afresh
    // (nothing counted, the margin at its base), queues the silence ahead of the first block and
    // starts the recording.
    HRESULT Start();

    // Thread: driver. Real time: yes (no lock, no allocation; WASAPI's buffer functions). What
    // the stream thread does on each wake: takes every recorded packet, then delivers the blocks
    // the recording and playback's room allow.
    HRESULT Record();
    HRESULT Play(DriverCore& core);

    // Thread: host, once the stream thread has ended. Real time: no. Appends one line of what was
    // counted since start() to the file KELVAN_SYSTEMAUDIO_REPORT names, if any: buffers of
    // bufferFrames at rate, the playback device's period; lost (may be null) says why the devices
    // went away.
    void WriteReport(long bufferFrames, double rate, long period, const char* lost) const;

private:
    // What the stream thread counted since start(); read by the host's thread once it has ended.
    struct Counts {
        long long blocks;
        long silenceInsertions;
        long long insertedFrames;
        long drops;
        long long droppedFrames;
        long playbackUnderruns;
        long recordingGaps;
    };

    // Hands the host the next block from the FIFO; answers the buffer half it used.
    long DeliverBlock(DriverCore& core);

    CaptureStream& capture;
    RenderStream& render;
    ClockBridge bridge;
    long blockFrames;
    long startLevel;   // FIFO frames before the first block
    long highLevel;    // FIFO frames past which the oldest are dropped
    long queueTarget;  // playback frames queued after a block is written
    long lowQueue;     // playback frames below which a short block may be filled with silence
    // Frames the FIFO keeps in hand beyond a block: changed by the stream thread, read by
    // getLatencies.
    LatencyMargin margin;
    long periodFrames;  // of the playback device, when the buffers were created
    long long lateNs;   // the recording is late when no packet came for this long
    long long lastPacketNs;  // stream thread: when the last recorded packet came
    bool playing;  // stream thread: the playback stream has been started
    bool delivering;  // stream thread: the first block has been delivered
    bool playbackDry;  // stream thread: silence is being inserted for want of recorded frames
    Counts counts;
};
