#include "SystemAudioDriver.h"

#include <avrt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ProductNames.h"
#include "asio/driver/DriverClock.h"
#include "asio/driver/DriverCore.h"

const double SystemAudioDriver::kDefaultSampleRate = 44100.0;

namespace {

// Rates the system is asked for; between them it converts when the device runs at another.
const double kLowestRate = 8000.0;
const double kHighestRate = 192000.0;
// Without an event from either stream for this long the devices are taken to be gone.
const DWORD kSilentDeviceMs = 2000;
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
// While the devices are gone, whether they are back is asked this often.
const DWORD kDeviceProbeMs = 250;
// Resets in a row onto devices that were found back but then did not start, before one fails.
const long kMaxResetsInVain = 8;

}  // namespace

SystemAudioDriver::SystemAudioDriver()
    : lostReason(nullptr), sampleRate(kDefaultSampleRate), followDevice(false), bufferFrames(0),
      startLevel(0), highLevel(0), queueTarget(0), lowQueue(0), periodFrames(0), lateNs(0),
      lastPacketNs(0),
      waitingForDevices(false), devicesSeen(false), devicesSeenInVain(0), delivering(false),
      playbackDry(false), counts{} {}

SystemAudioDriver::~SystemAudioDriver() {
    capture.Close();
    render.Close();
}

const char* SystemAudioDriver::DriverName() const { return kSystemAudioDriverName; }

long SystemAudioDriver::DriverVersion() const { return kSystemAudioDriverVersion; }

std::string SystemAudioDriver::ErrorText() const {
    const char* lost = lostReason;
    return lost != nullptr ? std::string(lost) : errorMessage;
}

bool SystemAudioDriver::Open() {
    errorMessage.clear();
    wchar_t setting[16] = L"";
    DWORD length = GetEnvironmentVariableW(L"KELVAN_SYSTEMAUDIO_RATE", setting, 16);
    followDevice = length > 0 && length < 16 && lstrcmpiW(setting, L"device") == 0;
    if (length > 0 && !followDevice) {
        errorMessage = "KELVAN_SYSTEMAUDIO_RATE must be device, or unset";
        return false;
    }
    if (!OpenDevices() || !TakeDeviceRate()) {
        return false;
    }
    watch.Start();  // without notifications a change of the default is found at the next reset
    long period = 0, minimum = 0;
    if (!render.DevicePeriods(sampleRate, &period, &minimum)) {
        errorMessage = "the playback device reports no period";
        return false;
    }
    return true;
}

bool SystemAudioDriver::TakeDeviceRate() {
    if (!followDevice) {
        return true;
    }
    double rate = 0;
    if (!render.DeviceRate(&rate)) {
        errorMessage = "the playback device does not say at which rate it runs";
        return false;
    }
    if (rate < kLowestRate || rate > kHighestRate) {
        errorMessage = "the playback device runs at a rate outside 8000 to 192000 Hz";
        return false;
    }
    sampleRate = rate;
    return true;
}

bool SystemAudioDriver::OpenDevices() {
    return capture.Open(&errorMessage) && render.Open(&errorMessage);
}

void SystemAudioDriver::BufferSizes(long* minimum, long* maximum, long* preferred,
                                    long* granularity) {
    long period = 0, shortest = 0;
    if (!render.DevicePeriods(sampleRate, &period, &shortest)) {
        period = shortest = PeriodFrames();
    }
    *minimum = std::min(shortest, period);
    *maximum = std::max(kMaxBufferFrames, period);
    *preferred = period;
    *granularity = 1;
}

ASIOError SystemAudioDriver::CheckBufferSize(long frames) {
    long smallest = 0, largest = 0, preferred = 0, granularity = 0;
    BufferSizes(&smallest, &largest, &preferred, &granularity);
    return frames >= smallest && frames <= largest ? ASE_OK : ASE_InvalidParameter;
}

void SystemAudioDriver::Latencies(long blockFrames, long* input, long* output) {
    long period = PeriodFrames();
    bool prepared = blockFrames > 0;
    long block = prepared ? blockFrames : period;
    // Recording: the system's latency, then the FIFO's level once a block has been taken.
    long recordingLatency = capture.IsInitialized() ? capture.LatencyFrames() : 2 * period;
    long waiting = prepared ? startLevel - block + margin.Target() : period / 2;
    // Playback: the frames queued ahead of a block's last frame, then the system's latency.
    long playbackLatency = render.IsInitialized() ? render.LatencyFrames() : 2 * period;
    long queued = prepared ? queueTarget : block + period;
    *input = recordingLatency + waiting;
    *output = queued + playbackLatency;
}

ASIOError SystemAudioDriver::CanSampleRate(double rate) {
    if (followDevice) {
        return rate == sampleRate ? ASE_OK : ASE_NoClock;
    }
    return rate >= kLowestRate && rate <= kHighestRate ? ASE_OK : ASE_NoClock;
}

ASIOError SystemAudioDriver::SetSampleRate(double rate, bool buffersPrepared) {
    ASIOError supported = CanSampleRate(rate);
    if (supported != ASE_OK) {
        return supported;
    }
    if (rate != sampleRate && buffersPrepared) {
        return ASE_InvalidMode;  // the streams run at the rate they were created with
    }
    sampleRate = rate;
    return ASE_OK;
}

void SystemAudioDriver::ShowControlPanel() {
    long input = 0, output = 0;
    Latencies(bufferFrames, &input, &output);
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Recording: %s\nPlayback: %s\n%.0f Hz, latency %ld frames in, %ld out",
                  capture.DeviceName().c_str(), render.DeviceName().c_str(), sampleRate, input,
                  output);
    MessageBoxA(nullptr, text, kSystemAudioDriverName, MB_OK | MB_ICONINFORMATION);
}

ASIOError SystemAudioDriver::OpenStreams(long blockFrames, bool afterReset) {
    // A default device that changed while no stream ran is taken up here.
    bool afresh = watch.TakeChange() || afterReset;
    if (afresh) {
        // The devices the lost streams ran on are given up; the current defaults are found anew.
        capture.CloseDevice();
        render.CloseDevice();
    }
    ASIOError opened = OpenDevices() ? InitializeStreams(blockFrames) : ASE_HWMalfunction;
    // Devices that the waiting stream found, and that then failed to start, more than a few
    // times in a row will not start: the reset fails and says so, rather than go on for ever.
    if (devicesSeen) {
        ++devicesSeenInVain;
        devicesSeen = false;
    }
    if (opened == ASE_HWMalfunction && afresh && devicesSeenInVain <= kMaxResetsInVain) {
        // The devices are not back yet (a sound server that restarts): the buffers are made all
        // the same, and once started the stream waits for the devices and asks for another reset
        // when they are there. The host's reset thus brings the audio back by itself.
        capture.CloseDevice();
        render.CloseDevice();
        SetLevels(blockFrames);
        waitingForDevices = true;
        bufferFrames = blockFrames;
        return ASE_OK;
    }
    if (opened == ASE_OK) {
        errorMessage.clear();
        devicesSeenInVain = 0;
    }
    if (opened == ASE_OK || afresh) {
        lostReason = nullptr;  // what the host hears now is why the devices did not start
    }
    return opened;
}

void SystemAudioDriver::SetLevels(long blockFrames) {
    long period = PeriodFrames();
    periodFrames = period;
    // The first block goes as soon as the FIFO holds it, and each later one as soon as its
    // frames are in: no frame waits longer than it must.
    startLevel = blockFrames;
    highLevel = startLevel + (kHighLevelPeriods + kMaxMarginPeriods) * period;
    // A period of silence queued ahead of the first block, the least that rides out the recorded
    // packets coming after the playback device's period has begun.
    queueTarget = blockFrames + period;
    margin.Configure(0, period / 2, kMaxMarginPeriods * period, sampleRate);
    lowQueue = period / 2;
    lateNs = static_cast<long long>(kLatePeriods * period * 1e9 / sampleRate);
}

ASIOError SystemAudioDriver::InitializeStreams(long blockFrames) {
    SetLevels(blockFrames);
    HRESULT result = capture.Initialize(sampleRate, 0);
    if (SUCCEEDED(result)) {
        result = render.Initialize(sampleRate, queueTarget + kSparePlaybackPeriods * periodFrames);
    }
    if (SUCCEEDED(result) && render.BufferFrames() < queueTarget) {
        result = AUDCLNT_E_BUFFER_SIZE_ERROR;
    }
    if (FAILED(result)) {
        capture.Close();
        render.Close();
        errorMessage = result == AUDCLNT_E_UNSUPPORTED_FORMAT
                           ? "the devices cannot run at this sample rate"
                           : "the audio devices could not be started";
        return result == AUDCLNT_E_UNSUPPORTED_FORMAT ? ASE_NoClock : ASE_HWMalfunction;
    }
    // The resampler's lookahead comes out of the FIFO too.
    bridge.Allocate(highLevel + std::max(capture.BufferFrames(), periodFrames) + blockFrames +
                        SincResampler::kTaps,
                    sampleRate, blockFrames, periodFrames);
    bufferFrames = blockFrames;
    return ASE_OK;
}

void SystemAudioDriver::CloseStreams(bool afresh) {
    if (!waitingForDevices) {
        WriteReport();
    }
    waitingForDevices = false;
    capture.Close();
    render.Close();
    bufferFrames = 0;
    if (afresh) {
        // So that the host's reset reads the sizes of the devices it will get.
        capture.CloseDevice();
        render.CloseDevice();
        std::string ignored;
        if (capture.Open(&ignored) && render.Open(&ignored)) {
            // A new default device may run at another rate, which the reset reads.
            TakeDeviceRate();
        }
    }
}

ASIOError SystemAudioDriver::StartStreams() {
    if (waitingForDevices) {
        return ASE_OK;
    }
    if (lostReason != nullptr) {
        return ASE_HWMalfunction;
    }
    capture.StopAndReset();
    render.StopAndReset();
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
    if (FAILED(render.WriteSilence(static_cast<UINT32>(queueTarget - bufferFrames))) ||
        FAILED(capture.Start())) {
        AbandonStart();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

void SystemAudioDriver::AbandonStart() {
    capture.StopAndReset();
    render.StopAndReset();
}

long SystemAudioDriver::PeriodFrames() {
    long period = 0, minimum = 0;
    if (render.DevicePeriods(sampleRate, &period, &minimum) && period > 0) {
        return period;
    }
    return static_cast<long>(std::lround(sampleRate / 100.0));  // 10 ms, the usual period
}

void SystemAudioDriver::Stream(DriverCore& core) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (waitingForDevices) {
        WaitForDevices(core);
        CoUninitialize();
        return;
    }
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (task == nullptr) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    HANDLE events[3] = {core.StopEvent(), capture.Event(), render.Event()};
    while (true) {
        DWORD woke = WaitForMultipleObjects(3, events, FALSE, kSilentDeviceMs);
        if (woke == WAIT_OBJECT_0) {
            break;
        }
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) {
            DeviceLost(core, "the audio devices stopped");
            break;
        }
        if (watch.Changed()) {
            core.RequestReset();  // onto the new default device
            break;
        }
        HRESULT result = Record();
        if (SUCCEEDED(result)) {
            result = Play(core);
        }
        if (FAILED(result)) {
            DeviceLost(core, result == AUDCLNT_E_DEVICE_INVALIDATED ? "the audio device went away"
                                                                    : "the audio device failed");
            break;
        }
    }
    if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
    }
    CoUninitialize();
}

void SystemAudioDriver::WaitForDevices(DriverCore& core) {
    while (WaitForSingleObject(core.StopEvent(), kDeviceProbeMs) == WAIT_TIMEOUT) {
        if (DevicesAvailable()) {
            devicesSeen = true;
            core.RequestReset();
            return;
        }
    }
}

bool SystemAudioDriver::DevicesAvailable() const {
    // Streams of their own, set up and given up at once: under Wine the device may well be
    // listed while its server is gone, and only a stream that can be set up tells.
    CaptureStream recording;
    RenderStream playback;
    std::string ignored;
    return recording.Open(&ignored) && playback.Open(&ignored) &&
           SUCCEEDED(recording.Initialize(sampleRate, 0)) &&
           SUCCEEDED(playback.Initialize(sampleRate, 0));
}

HRESULT SystemAudioDriver::Record() {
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
        long excess = std::max(packet - bridge.Room(), bridge.Available() + packet - highLevel);
        if (excess > 0) {
            // Recording runs ahead of playback: back to the start level, dropping the oldest.
            long drop = std::min(bridge.Available(), bridge.Available() + packet - startLevel);
            bridge.Discard(drop);
            bridge.LevelMoved();
            if (delivering) {
                ++counts.drops;
                counts.droppedFrames += drop;
            }
        }
        lastPacketNs = SystemTimeNanoseconds();
        bridge.Push(silent ? nullptr : samples, packet, lastPacketNs);
        result = capture.ReleasePacket(frames);
        if (FAILED(result)) {
            return result;
        }
    }
}

HRESULT SystemAudioDriver::Play(DriverCore& core) {
    while (core.Running()) {
        UINT32 frames = 0;
        HRESULT result = render.Queued(&frames);
        if (FAILED(result)) {
            return result;
        }
        long queued = static_cast<long>(frames);
        if (queued + bufferFrames > queueTarget) {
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
                              static_cast<UINT32>(bufferFrames));
        if (FAILED(result)) {
            return result;
        }
        if (!playing) {
            playing = true;
            if (FAILED(result = render.Start())) {
                return result;
            }
        }
        if (margin.Played(bufferFrames)) {
            // A calm stretch: the FIFO gives up a step of what it keeps in hand.
            bridge.Discard(std::min(bridge.Available(), margin.Step()));
            bridge.LevelMoved();
            core.AnnounceLatencyChange();
        }
    }
    return S_OK;
}

long SystemAudioDriver::DeliverBlock(DriverCore& core) {
    long half = core.NextHalf();
    bridge.TakeBlock(static_cast<float*>(core.Input(0, half)),
                     static_cast<float*>(core.Input(1, half)));
    core.DeliverBlock();
    ++counts.blocks;
    return half;
}

void SystemAudioDriver::DeviceLost(DriverCore& core, const char* reason) {
    lostReason = reason;
    core.RequestReset();
}

void SystemAudioDriver::WriteReport() {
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
    Latencies(bufferFrames, &input, &output);
    const char* lost = lostReason;
    char line[1024];
    int size = std::snprintf(
        line, sizeof(line),
        "systemaudio: %.0f Hz, block %ld, period %ld, latency %ld in + %ld out; %lld blocks; "
        "silence inserted %ld times (%lld frames); dropped %ld times (%lld frames); playback ran "
        "dry %ld times; latency raised %ld times, lowered %ld times; recording gaps %ld; "
        "resampling ratio %.6f to %.6f (%s), level corrected %ld times; recording \"%s\", "
        "playback \"%s\"%s%s\r\n",
        sampleRate, bufferFrames, PeriodFrames(), input, output, counts.blocks,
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
