#include "DuplexStream.h"

#include <algorithm>
#include <cstdio>

#include "asio/driver/DriverClock.h"
#include "asio/driver/DriverCore.h"

namespace {

// The FIFO may hold this many periods above its start level before the oldest frames are dropped:
// enough to ride out a stalled playback stream, so that drift alone makes frames drop.
const long kHighLevelPeriods = 4;
// Each time playback runs dry the FIFO keeps another half period in hand, up to this many
// periods, and after a calm stretch half a period less again.
const long kMaxMarginPeriods = 2;
// Recorded packets come up to 50 ms apart under Wine on a clock that runs true: the recording is
// late, and a short block is filled with silence, only after this many periods without one.
const long kLatePeriods = 6;
// The playback buffer holds this many periods beyond what is queued after a block: room for the
// blocks of a recorded burst.
const long kSparePlaybackPeriods = 3;

}  // namespace

DuplexStream::DuplexStream(CaptureStream& capture, RenderStream& render)
    : capture(capture), render(render), blockFrames(0), startLevel(0), highLevel(0),
      queueTarget(0), lowQueue(0), periodFrames(0), lateNs(0), lastPacketNs(0), playing(false),
      delivering(false), playbackDry(false), counts{} {}

void DuplexStream::SetLevels(long frames, long period, double rate) {
    blockFrames = frames;
    periodFrames = period;
    // The first block goes as soon as the FIFO holds it, and each later one as soon as its
    // frames are in: no frame waits longer than it must.
    startLevel = blockFrames;
    highLevel = startLevel + (kHighLevelPeriods + kMaxMarginPeriods) * period;
    // A period of silence queued ahead of the first block, the least that rides out the recorded
    // packets coming after the playback device's period has begun.
    queueTarget = blockFrames + period;
    margin.Configure(0, period / 2, kMaxMarginPeriods * period, rate);
    lowQueue = period / 2;
    lateNs = static_cast<long long>(kLatePeriods * period * 1e9 / rate);
}

long DuplexStream::PlaybackBufferFrames() const {
    return queueTarget + kSparePlaybackPeriods * periodFrames;
}

void DuplexStream::Allocate(double rate) {
    // The resampler's lookahead comes out of the FIFO too.
    bridge.Allocate(highLevel + std::max(capture.BufferFrames(), periodFrames) + blockFrames +
                        SincResampler::kTaps,
                    rate, blockFrames, periodFrames);
}

void DuplexStream::Latencies(long bufferFrames, long period, long* input, long* output) const {
    bool prepared = bufferFrames > 0;
    long block = prepared ? bufferFrames : period;
    // Recording: the system's latency, then the FIFO's level once a block has been taken.
    long recordingLatency = capture.IsInitialized() ? capture.LatencyFrames() : 2 * period;
    long waiting = prepared ? startLevel - block + margin.Target() : period / 2;
    // Playback: the frames queued ahead of a block's last frame, then the system's latency.
    long playbackLatency = render.IsInitialized() ? render.LatencyFrames() : 2 * period;
    long queued = prepared ? queueTarget : block + period;
    *input = recordingLatency + waiting;
    *output = queued + playbackLatency;
}

HRESULT DuplexStream::Start() {
    bridge.Clear();
    margin.Restart();
    lastPacketNs = 0;
    counts = Counts{};
    delivering = false;
    playing = false;
    playbackDry = false;
    // A period of silence is queued ahead of the first block, and the playback stream starts
    // with that block (Play): started now, it would play the silence out while the recording
    // starts, and run dry before the first block came.
    HRESULT result = render.WriteSilence(static_cast<UINT32>(queueTarget - blockFrames));
    return FAILED(result) ? result : capture.Start();
}

HRESULT DuplexStream::Record() {
    while (true) {
        const float* samples = nullptr;
        UINT32 frames = 0;
        bool silent = false, gap = false;
        HRESULT result = capture.NextPacket(&samples, &frames, &silent, &gap);
        if (FAILED(result) || frames == 0) {
            return result;
        }
        if (gap && delivering) {
            ++counts.recordingGaps;
        }
        long packet = static_cast<long>(frames);
        lastPacketNs = SystemTimeNanoseconds();
        // The FIFO has room for a packet beyond its high level.
        bridge.Push(silent ? nullptr : samples, packet, lastPacketNs);
        if (bridge.Available() > highLevel) {
            // Recording runs ahead of playback: back to the start level, dropping the oldest
            // frames but the few that crossfade into the rest.
            long drop = bridge.Available() - startLevel;
            bridge.Drop(drop);
            bridge.LevelMoved();
            if (delivering) {
                ++counts.drops;
                counts.droppedFrames += drop;
            }
        }
        result = capture.ReleasePacket(frames);
        if (FAILED(result)) {
            return result;
        }
    }
}

HRESULT DuplexStream::Play(DriverCore& core) {
    while (core.Running()) {
        UINT32 frames = 0;
        HRESULT result = render.Queued(&frames);
        if (FAILED(result)) {
            return result;
        }
        long queued = static_cast<long>(frames);
        if (queued + blockFrames > queueTarget) {
            return S_OK;
        }
        if (!delivering) {
            if (bridge.Available() < startLevel) {
                return S_OK;
            }
            delivering = true;
        }
        // The frames this block takes from the FIFO: the block's, or at a ratio other than 1 a
        // few more or fewer, and the resampler's lookahead.
        long long now = SystemTimeNanoseconds();
        long needed = bridge.Needed(now);
        long available = bridge.Available();
        if (available >= needed) {
            playbackDry = false;
        } else {
            // Playback runs dry when little is left queued and the recording is late. A short
            // queue alone is not that: Wine hands everything queued to the sound server at each
            // of its periods, and the server holds a buffer of its own; and recorded packets
            // come up to 50 ms apart there on a clock that runs true.
            if (queued >= lowQueue || now - lastPacketNs <= lateNs) {
                return S_OK;  // the recorded frames are on their way, and playback can wait
            }
            long missing = needed - available;
            if (!playbackDry) {
                playbackDry = true;
                ++counts.playbackUnderruns;
                if (margin.RanDry()) {
                    // The margin's frames come in as silence now, with the missing ones.
                    missing += margin.Step();
                    core.AnnounceLatencyChange();
                }
            }
            bridge.PushSilence(missing);
            bridge.LevelMoved();
            ++counts.silenceInsertions;
            counts.insertedFrames += missing;
        }
        long half = DeliverBlock(core);
        result = render.Write(static_cast<const float*>(core.Output(0, half)),
                              static_cast<const float*>(core.Output(1, half)),
                              static_cast<UINT32>(blockFrames));
        if (FAILED(result)) {
            return result;
        }
        if (!playing) {
            playing = true;
            if (FAILED(result = render.Start())) {
                return result;
            }
        }
        if (margin.Played(blockFrames)) {
            // A calm stretch: the FIFO gives up a step of what it keeps in hand, taken out by
            // the resampler over about a second.
            bridge.GlideOut(std::min(bridge.Available(), margin.Step()));
            core.AnnounceLatencyChange();
        }
    }
    return S_OK;
}

long DuplexStream::DeliverBlock(DriverCore& core) {
    long half = core.NextHalf();
    bridge.TakeBlock(static_cast<float*>(core.Input(0, half)),
                     static_cast<float*>(core.Input(1, half)));
    core.DeliverBlock();
    ++counts.blocks;
    return half;
}

void DuplexStream::WriteReport(long bufferFrames, double rate, long period,
                               const char* lost) const {
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"KELVAN_SYSTEMAUDIO_REPORT", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    long input = 0, output = 0;
    Latencies(bufferFrames, period, &input, &output);
    char line[1024];
    int size = std::snprintf(
        line, sizeof(line),
        "systemaudio: %.0f Hz, block %ld, period %ld, latency %ld in + %ld out; %lld blocks; "
        "silence inserted %ld times (%lld frames); dropped %ld times (%lld frames); playback ran "
        "dry %ld times; latency raised %ld times, lowered %ld times; recording gaps %ld; "
        "resampling ratio %.6f to %.6f (%s), level corrected %ld times; recording \"%s\", "
        "playback \"%s\"%s%s\r\n",
        rate, bufferFrames, period, input, output, counts.blocks,
        counts.silenceInsertions, counts.insertedFrames, counts.drops, counts.droppedFrames,
        counts.playbackUnderruns, margin.Raised(), margin.Lowered(),
        counts.recordingGaps, bridge.Control().LowestRatio(), bridge.Control().HighestRatio(),
        bridge.Resampling() ? "resampled" : "bit-exact", bridge.Control().Jumps(),
        capture.DeviceName().c_str(),
        render.DeviceName().c_str(), lost != nullptr ? "; " : "", lost != nullptr ? lost : "");
    DWORD written = 0;
    if (size > 0) {
        WriteFile(file, line, static_cast<DWORD>(std::min<int>(size, sizeof(line) - 1)), &written,
                  nullptr);
    }
    CloseHandle(file);
}
