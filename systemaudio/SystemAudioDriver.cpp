#include "SystemAudioDriver.h"

#include <avrt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "SystemAudioIds.h"
#include "SystemAudioModule.h"
#include "asio/AsioText.h"
#include "asio/driver/ChannelRequest.h"
#include "asio/driver/DriverClock.h"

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
// Playback starts with one period queued beyond a block; each time it runs dry another half
// period is queued, up to this many periods.
const long kMaxQueuePeriods = 2;

}  // namespace

SystemAudioDriver::SystemAudioDriver()
    : AsioDriverObject(kSystemAudioClassId), initialised(false), lostReason(nullptr),
      sampleRate(kDefaultSampleRate), buffersCreated(false), bufferFrames(0), active{},
      startLevel(0), highLevel(0), queueTarget(0), maxQueueTarget(0), lowQueue(0), periodFrames(0),
      delivering(false), playbackEmpty(false), position(0), blockPosition(0), blockTime(0),
      counts{} {
    InterlockedIncrement(&systemAudioDrivers);
}

SystemAudioDriver::~SystemAudioDriver() {
    stop();
    if (!thread.IsCurrent()) {
        thread.JoinAnsweringSentMessages();
    }
    capture.Close();
    render.Close();
    InterlockedDecrement(&systemAudioDrivers);
}

ASIOBool SystemAudioDriver::init(void*) {
    if (initialised) {
        return ASIOTrue;
    }
    errorMessage.clear();
    if (!capture.Open(&errorMessage) || !render.Open(&errorMessage)) {
        return ASIOFalse;
    }
    long period = 0, minimum = 0;
    if (!render.DevicePeriods(sampleRate, &period, &minimum)) {
        errorMessage = "the playback device reports no period";
        return ASIOFalse;
    }
    initialised = true;
    return ASIOTrue;
}

void SystemAudioDriver::getDriverName(char* name) {
    CopyAsioText(name, kSystemAudioDriverName, 32);
}

long SystemAudioDriver::getDriverVersion() { return kSystemAudioDriverVersion; }

void SystemAudioDriver::getErrorMessage(char* string) {
    const char* lost = lostReason;
    CopyAsioText(string, lost != nullptr ? lost : errorMessage.c_str(), 124);
}

ASIOError SystemAudioDriver::start() {
    if (!buffersCreated) {
        return ASE_InvalidMode;
    }
    if (thread.Running()) {
        return ASE_OK;
    }
    if (thread.IsCurrent()) {
        return ASE_InvalidMode;  // a callback cannot restart the thread it runs on
    }
    thread.JoinAnsweringSentMessages();  // a thread stopped but not yet disposed of
    if (lostReason != nullptr) {
        return ASE_HWMalfunction;
    }
    capture.StopAndReset();
    render.StopAndReset();
    fifo.Clear();
    counts = Counts{};
    position = 0;
    blockPosition = 0;
    delivering = false;
    playbackEmpty = false;
    // Playback starts with one period of silence queued, so that it runs until the first block.
    if (FAILED(render.WriteSilence(static_cast<UINT32>(queueTarget - bufferFrames))) ||
        FAILED(capture.Start()) || FAILED(render.Start())) {
        capture.StopAndReset();
        render.StopAndReset();
        return ASE_HWMalfunction;
    }
    if (!thread.Start(ThreadEntry, this)) {
        capture.StopAndReset();
        render.StopAndReset();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError SystemAudioDriver::stop() {
    thread.RequestStop();
    return ASE_OK;
}

ASIOError SystemAudioDriver::getChannels(long* numInputChannels, long* numOutputChannels) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    *numInputChannels = kChannels;
    *numOutputChannels = kChannels;
    return ASE_OK;
}

ASIOError SystemAudioDriver::getLatencies(long* inputLatency, long* outputLatency) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    long period = PeriodFrames();
    long block = buffersCreated ? bufferFrames : period;
    // Recording: the system's latency, then the FIFO's level once a block has been taken.
    long recordingLatency = capture.IsInitialized() ? capture.LatencyFrames() : 2 * period;
    long waiting = buffersCreated ? startLevel - block : period / 2;
    // Playback: the frames queued ahead of a block's last frame, then the system's latency.
    long playbackLatency = render.IsInitialized() ? render.LatencyFrames() : 2 * period;
    long queued = buffersCreated ? queueTarget.load() : block + period;
    *inputLatency = recordingLatency + waiting;
    *outputLatency = queued + playbackLatency;
    return ASE_OK;
}

ASIOError SystemAudioDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                           long* granularity) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    long period = 0, minimum = 0;
    if (!render.DevicePeriods(sampleRate, &period, &minimum)) {
        period = minimum = PeriodFrames();
    }
    *minSize = std::min(minimum, period);
    *maxSize = std::max(kMaxBufferFrames, period);
    *preferredSize = period;
    *granularity = 1;
    return ASE_OK;
}

ASIOError SystemAudioDriver::canSampleRate(ASIOSampleRate rate) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    return rate >= kLowestRate && rate <= kHighestRate ? ASE_OK : ASE_NoClock;
}

ASIOError SystemAudioDriver::getSampleRate(ASIOSampleRate* rate) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    *rate = sampleRate;
    return ASE_OK;
}

ASIOError SystemAudioDriver::setSampleRate(ASIOSampleRate rate) {
    ASIOError supported = canSampleRate(rate);
    if (supported != ASE_OK) {
        return supported;
    }
    if (rate != sampleRate && buffersCreated) {
        return ASE_InvalidMode;  // the streams run at the rate they were created with
    }
    sampleRate = rate;
    return ASE_OK;
}

ASIOError SystemAudioDriver::getClockSources(ASIOClockSource* clocks, long* numSources) {
    return DescribeOnlyClock(clocks, numSources, "System audio");
}

ASIOError SystemAudioDriver::setClockSource(long reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError SystemAudioDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (!thread.Running()) {
        return ASE_SPNotAdvancing;
    }
    SplitAsio64(blockPosition, &sPos->hi, &sPos->lo);
    SplitAsio64(blockTime, &tStamp->hi, &tStamp->lo);
    return ASE_OK;
}

ASIOError SystemAudioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr || info->channel < 0 || info->channel >= kChannels) {
        return ASE_InvalidParameter;
    }
    bool input = info->isInput != ASIOFalse;
    long index = (input ? 0 : kChannels) + info->channel;
    info->isActive = active[index] ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = ASIOSTFloat32LSB;
    std::snprintf(info->name, sizeof(info->name), "System %s %ld", input ? "In" : "Out",
                  info->channel + 1);
    return ASE_OK;
}

ASIOError SystemAudioDriver::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels,
                                           long bufferSize, ASIOCallbacks* hostCallbacks) {
    if (!initialised || buffersCreated) {
        return ASE_InvalidMode;
    }
    if (lostReason != nullptr) {
        return ASE_HWMalfunction;
    }
    long smallest = 0, largest = 0, preferred = 0, granularity = 0;
    getBufferSize(&smallest, &largest, &preferred, &granularity);
    if (bufferInfos == nullptr || hostCallbacks == nullptr || numChannels < 1 ||
        numChannels > 2 * kChannels || bufferSize < smallest || bufferSize > largest) {
        return ASE_InvalidParameter;
    }
    bool wanted[2 * kChannels] = {};
    if (!ReadWantedChannels(bufferInfos, numChannels, kChannels, wanted)) {
        return ASE_InvalidParameter;
    }

    long period = PeriodFrames();
    periodFrames = period;
    startLevel = bufferSize + period / 2;
    highLevel = startLevel + kHighLevelPeriods * period;
    queueTarget = bufferSize + period;
    maxQueueTarget = bufferSize + kMaxQueuePeriods * period;
    lowQueue = period / 2;
    HRESULT result = capture.Initialize(sampleRate, 0);
    if (SUCCEEDED(result)) {
        result = render.Initialize(sampleRate, maxQueueTarget + period);
    }
    if (SUCCEEDED(result) && render.BufferFrames() < maxQueueTarget) {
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
    fifo.Allocate(highLevel + std::max(capture.BufferFrames(), period) + bufferSize);

    bufferFrames = bufferSize;
    for (long c = 0; c < 2 * kChannels; ++c) {
        active[c] = wanted[c];
        channels[c].assign(static_cast<size_t>(2 * bufferSize), 0.0f);
    }
    for (long i = 0; i < numChannels; ++i) {
        long index = (bufferInfos[i].isInput ? 0 : kChannels) + bufferInfos[i].channelNum;
        bufferInfos[i].buffers[0] = channels[index].data();
        bufferInfos[i].buffers[1] = channels[index].data() + bufferSize;
    }
    callbacks.Set(*hostCallbacks);
    buffersCreated = true;
    return ASE_OK;
}

ASIOError SystemAudioDriver::disposeBuffers() {
    if (!buffersCreated) {
        return ASE_InvalidMode;
    }
    if (thread.IsCurrent()) {
        return ASE_InvalidMode;  // the block that is running still uses them
    }
    stop();
    thread.JoinAnsweringSentMessages();
    WriteReport();
    capture.Close();
    render.Close();
    for (long c = 0; c < 2 * kChannels; ++c) {
        channels[c].clear();
        active[c] = false;
    }
    callbacks.Clear();
    buffersCreated = false;
    return ASE_OK;
}

ASIOError SystemAudioDriver::controlPanel() {
    long input = 0, output = 0;
    getLatencies(&input, &output);
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Recording: %s\nPlayback: %s\n%.0f Hz, latency %ld frames in, %ld out",
                  capture.DeviceName().c_str(), render.DeviceName().c_str(), sampleRate, input,
                  output);
    MessageBoxA(nullptr, text, kSystemAudioDriverName, MB_OK | MB_ICONINFORMATION);
    return ASE_OK;
}

ASIOError SystemAudioDriver::future(long, void*) { return ASE_InvalidParameter; }

// The output of a block is queued for playback as soon as the host's callback returns.
ASIOError SystemAudioDriver::outputReady() { return ASE_NotPresent; }

long SystemAudioDriver::PeriodFrames() {
    long period = 0, minimum = 0;
    if (render.DevicePeriods(sampleRate, &period, &minimum) && period > 0) {
        return period;
    }
    return static_cast<long>(std::lround(sampleRate / 100.0));  // 10 ms, the usual period
}

DWORD WINAPI SystemAudioDriver::ThreadEntry(void* self) {
    static_cast<SystemAudioDriver*>(self)->Stream();
    return 0;
}

void SystemAudioDriver::Stream() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (task == nullptr) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    HANDLE events[3] = {thread.StopEvent(), capture.Event(), render.Event()};
    while (true) {
        DWORD woke = WaitForMultipleObjects(3, events, FALSE, kSilentDeviceMs);
        if (woke == WAIT_OBJECT_0) {
            break;
        }
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) {
            DeviceLost("the audio devices stopped");
            break;
        }
        HRESULT result = Record();
        if (SUCCEEDED(result)) {
            result = Play();
        }
        if (FAILED(result)) {
            DeviceLost(result == AUDCLNT_E_DEVICE_INVALIDATED ? "the audio device went away"
                                                              : "the audio device failed");
            break;
        }
    }
    if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
    }
    CoUninitialize();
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
        long excess = std::max(packet - fifo.Room(), fifo.Available() + packet - highLevel);
        if (excess > 0) {
            // Recording runs ahead of playback: back to the start level, dropping the oldest.
            long drop = std::min(fifo.Available(), fifo.Available() + packet - startLevel);
            fifo.Discard(drop);
            if (delivering) {
                ++counts.drops;
                counts.droppedFrames += drop;
            }
        }
        if (silent) {
            fifo.PushSilence(packet);
        } else {
            fifo.Push(samples, packet);
        }
        result = capture.ReleasePacket(frames);
        if (FAILED(result)) {
            return result;
        }
    }
}

HRESULT SystemAudioDriver::Play() {
    while (thread.Running()) {
        UINT32 frames = 0;
        HRESULT result = render.Queued(&frames);
        if (FAILED(result)) {
            return result;
        }
        long queued = static_cast<long>(frames);
        if (delivering) {
            if (queued == 0 && !playbackEmpty) {
                ++counts.playbackUnderruns;
                DeepenPlaybackQueue();
            }
            playbackEmpty = queued == 0;
        }
        if (queued + bufferFrames > queueTarget) {
            return S_OK;
        }
        long available = fifo.Available();
        if (!delivering) {
            if (available < startLevel) {
                return S_OK;
            }
            delivering = true;
        } else if (available < bufferFrames) {
            if (queued >= lowQueue) {
                return S_OK;  // the recorded frames are on their way, and playback can wait
            }
            fifo.PushSilence(bufferFrames - available);
            ++counts.silenceInsertions;
            counts.insertedFrames += bufferFrames - available;
        }
        long half = DeliverBlock();
        result = render.Write(channels[2].data() + half * bufferFrames,
                              channels[3].data() + half * bufferFrames,
                              static_cast<UINT32>(bufferFrames));
        if (FAILED(result)) {
            return result;
        }
    }
    return S_OK;
}

long SystemAudioDriver::DeliverBlock() {
    long half = static_cast<long>(counts.blocks & 1);
    fifo.Pop(channels[0].data() + half * bufferFrames, channels[1].data() + half * bufferFrames,
             bufferFrames);
    long long now = SystemTimeNanoseconds();
    blockPosition = position;
    blockTime = now;
    callbacks.DeliverBlock(half, position, now, sampleRate);
    position += bufferFrames;
    ++counts.blocks;
    return half;
}

void SystemAudioDriver::DeepenPlaybackQueue() {
    if (queueTarget >= maxQueueTarget) {
        return;
    }
    queueTarget = std::min(maxQueueTarget, queueTarget.load() + periodFrames / 2);
    callbacks.AnnounceLatencyChange();
}

void SystemAudioDriver::DeviceLost(const char* reason) {
    lostReason = reason;
    thread.RequestStop();
    callbacks.RequestReset();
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
    getLatencies(&input, &output);
    char line[1024];
    int size = std::snprintf(
        line, sizeof(line),
        "systemaudio: %.0f Hz, block %ld, period %ld, latency %ld in + %ld out; %lld blocks; "
        "silence inserted %ld times (%lld frames); dropped %ld times (%lld frames); playback ran "
        "dry %ld times; recording gaps %ld; recording \"%s\", playback \"%s\"%s%s\r\n",
        sampleRate, bufferFrames, PeriodFrames(), input, output, counts.blocks,
        counts.silenceInsertions, counts.insertedFrames, counts.drops, counts.droppedFrames,
        counts.playbackUnderruns, counts.recordingGaps, capture.DeviceName().c_str(),
        render.DeviceName().c_str(), lostReason != nullptr ? "; " : "",
        lostReason != nullptr ? lostReason.load() : "");
    DWORD written = 0;
    if (size > 0) {
        WriteFile(file, line, static_cast<DWORD>(std::min<int>(size, sizeof(line) - 1)), &written,
                  nullptr);
    }
    CloseHandle(file);
}
