#include "DemoDriver.h"

#include <cstdio>
#include <cstring>

#include "DemoDriverIds.h"
#include "DemoDriverModule.h"
#include "asio/AsioText.h"
#include "asio/driver/ChannelRequest.h"
#include "asio/driver/DriverClock.h"

const double DemoDriver::kSampleRate = 44100.0;

namespace {

const long kSampleBytes = 4;

int32_t FloatToInt32(float value) {
    double scaled = static_cast<double>(value) * 2147483648.0;
    if (scaled >= 2147483647.0) {
        return 2147483647;
    }
    if (scaled <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int32_t>(scaled);
}

}  // namespace

DemoDriver::DemoDriver()
    : AsioDriverObject(kDemoDriverClassId), initialised(false), buffersCreated(false),
      inputActive{false, false}, outputActive{false, false}, outputsReady(false),
      blockPosition(0), blockTime(0), framesRecorded(0) {
    InterlockedIncrement(&demoDriverObjects);
}

DemoDriver::~DemoDriver() {
    stop();
    if (!thread.IsCurrent()) {
        thread.Join();
    }
    recorder.Close();
    InterlockedDecrement(&demoDriverObjects);
}

ASIOBool DemoDriver::init(void*) {
    if (initialised) {
        return ASIOTrue;
    }
    status.Connect();
    errorMessage.clear();
    if (!settings.Read(&errorMessage)) {
        return Refuse(errorMessage);
    }
    if (settings.inputPath.empty()) {
        signal.OpenTestSignal(kSampleRate);
    } else if (!signal.OpenFile(settings.inputPath, settings.loopInput, kBufferFrames,
                                &errorMessage)) {
        return Refuse(errorMessage);
    }
    if (!recorder.Open(settings.recordingPath)) {
        return Refuse("cannot create the recording file");
    }
    for (long c = 0; c < kChannels; ++c) {
        inputScratch[c].assign(kBufferFrames, 0.0f);
    }
    recordScratch.assign(kBufferFrames * 2, 0);
    initialised = true;
    uint64_t toRender = settings.render ? signal.FileFrames() : 0;
    status.Ready(toRender > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(toRender));
    return ASIOTrue;
}

ASIOBool DemoDriver::Refuse(const std::string& reason) {
    errorMessage = reason;
    status.Refused(reason);
    return ASIOFalse;
}

void DemoDriver::getDriverName(char* name) { CopyAsioText(name, kDemoDriverName, 32); }

long DemoDriver::getDriverVersion() { return kDemoDriverVersion; }

void DemoDriver::getErrorMessage(char* string) { CopyAsioText(string, errorMessage.c_str(), 124); }

ASIOError DemoDriver::start() {
    if (!buffersCreated) {
        return ASE_InvalidMode;
    }
    if (thread.Running()) {
        return ASE_OK;
    }
    if (thread.IsCurrent()) {
        return ASE_InvalidMode;  // a callback cannot restart the thread it runs on
    }
    thread.Join();  // a thread stopped but not yet disposed of
    if (!recorder.Start()) {
        return ASE_HWMalfunction;
    }
    if (!thread.Start(ThreadEntry, this)) {
        recorder.Stop();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError DemoDriver::stop() {
    thread.RequestStop();
    return ASE_OK;
}

ASIOError DemoDriver::getChannels(long* numInputChannels, long* numOutputChannels) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    *numInputChannels = kChannels;
    *numOutputChannels = kChannels;
    return ASE_OK;
}

ASIOError DemoDriver::getLatencies(long* inputLatency, long* outputLatency) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    *inputLatency = kBufferFrames;
    *outputLatency = kBufferFrames;
    return ASE_OK;
}

ASIOError DemoDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                    long* granularity) {
    if (!initialised) {
        return ASE_NotPresent;
    }
    *minSize = *maxSize = *preferredSize = kBufferFrames;
    *granularity = 0;
    return ASE_OK;
}

ASIOError DemoDriver::canSampleRate(ASIOSampleRate sampleRate) {
    return sampleRate == kSampleRate ? ASE_OK : ASE_NoClock;
}

ASIOError DemoDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    *sampleRate = kSampleRate;
    return ASE_OK;
}

ASIOError DemoDriver::setSampleRate(ASIOSampleRate sampleRate) {
    return sampleRate == kSampleRate ? ASE_OK : ASE_NoClock;
}

ASIOError DemoDriver::getClockSources(ASIOClockSource* clocks, long* numSources) {
    return DescribeOnlyClock(clocks, numSources, "Internal");
}

ASIOError DemoDriver::setClockSource(long reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError DemoDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (!thread.Running()) {
        return ASE_SPNotAdvancing;
    }
    SplitAsio64(blockPosition, &sPos->hi, &sPos->lo);
    SplitAsio64(blockTime, &tStamp->hi, &tStamp->lo);
    return ASE_OK;
}

ASIOError DemoDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr || info->channel < 0 || info->channel >= kChannels) {
        return ASE_InvalidParameter;
    }
    long channel = info->channel;
    bool input = info->isInput != ASIOFalse;
    info->isActive = (input ? inputActive[channel] : outputActive[channel]) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = settings.sampleType;
    std::snprintf(info->name, sizeof(info->name), "Demo %s %ld", input ? "In" : "Out",
                  channel + 1);
    return ASE_OK;
}

ASIOError DemoDriver::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels,
                                    long bufferSize, ASIOCallbacks* hostCallbacks) {
    if (!initialised || buffersCreated) {
        return ASE_InvalidMode;
    }
    if (bufferInfos == nullptr || hostCallbacks == nullptr || numChannels < 1 ||
        numChannels > 2 * kChannels) {
        return ASE_InvalidParameter;
    }
    if (bufferSize != kBufferFrames) {
        return ASE_InvalidMode;
    }
    bool wanted[2 * kChannels] = {};
    if (!ReadWantedChannels(bufferInfos, numChannels, kChannels, wanted)) {
        return ASE_InvalidParameter;
    }
    for (long c = 0; c < kChannels; ++c) {
        inputActive[c] = wanted[c];
        outputActive[c] = wanted[kChannels + c];
        inputBuffers[c].assign(inputActive[c] ? 2 * kBufferFrames * kSampleBytes : 0, 0);
        outputBuffers[c].assign(outputActive[c] ? 2 * kBufferFrames * kSampleBytes : 0, 0);
    }
    for (long i = 0; i < numChannels; ++i) {
        std::vector<unsigned char>& storage = bufferInfos[i].isInput
                                                  ? inputBuffers[bufferInfos[i].channelNum]
                                                  : outputBuffers[bufferInfos[i].channelNum];
        bufferInfos[i].buffers[0] = storage.data();
        bufferInfos[i].buffers[1] = storage.data() + kBufferFrames * kSampleBytes;
    }
    callbacks.Set(*hostCallbacks);
    buffersCreated = true;
    return ASE_OK;
}

ASIOError DemoDriver::disposeBuffers() {
    if (!buffersCreated) {
        return ASE_InvalidMode;
    }
    if (thread.IsCurrent()) {
        return ASE_InvalidMode;  // the block that is running still uses them
    }
    stop();
    thread.Join();
    for (long c = 0; c < kChannels; ++c) {
        inputBuffers[c].clear();
        outputBuffers[c].clear();
        inputActive[c] = outputActive[c] = false;
    }
    callbacks.Clear();
    buffersCreated = false;
    return ASE_OK;
}

ASIOError DemoDriver::controlPanel() {
    std::wstring text = L"Input: ";
    text += settings.inputPath.empty() ? std::wstring(L"test signal (440 Hz and 660 Hz)")
                                       : settings.inputPath;
    text += L"\nRecording: " + settings.recordingPath;
    MessageBoxW(nullptr, text.c_str(), L"Kelvan Demo Driver", MB_OK | MB_ICONINFORMATION);
    return ASE_OK;
}

ASIOError DemoDriver::future(long, void*) { return ASE_InvalidParameter; }

ASIOError DemoDriver::outputReady() {
    outputsReady = true;
    return ASE_OK;
}

DWORD WINAPI DemoDriver::ThreadEntry(void* self) {
    static_cast<DemoDriver*>(self)->Stream();
    return 0;
}

bool DemoDriver::WaitForBlockDue(long long* scheduleStart, long long* scheduled) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    const long long period = kBufferFrames * frequency.QuadPart /
                             static_cast<long long>(kSampleRate);
    for (;;) {
        long long due = *scheduleStart + *scheduled * kBufferFrames * frequency.QuadPart /
                                             static_cast<long long>(kSampleRate);
        QueryPerformanceCounter(&now);
        DWORD wait = 0;
        if (due > now.QuadPart) {
            // Rounded up: waking a little late costs nothing on an absolute schedule.
            wait = static_cast<DWORD>(((due - now.QuadPart) * 1000 + frequency.QuadPart - 1) /
                                      frequency.QuadPart);
        }
        if (WaitForSingleObject(thread.StopEvent(), wait) == WAIT_OBJECT_0) {
            return false;
        }
        QueryPerformanceCounter(&now);
        if (now.QuadPart < due) {
            continue;  // woke a little early: wait out the rest of the period
        }
        // After a long stall (a debugger, a suspended machine) start a new schedule rather than
        // deliver the missed blocks in a burst.
        if (now.QuadPart - due > 8 * period) {
            *scheduleStart = now.QuadPart;
            *scheduled = 0;
        }
        return true;
    }
}

void DemoDriver::Stream() {
    // A render is a batch job: it runs flat out, and must not starve the host's other threads.
    if (!settings.render) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    LARGE_INTEGER frequency, started, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    long long scheduleStart = started.QuadPart;
    long long scheduled = 0;  // blocks since scheduleStart
    long long block = 0;      // blocks since start()
    long pendingHalf = -1;
    size_t pendingFrames = 0;
    bool finished = false;
    framesRecorded = 0;
    while (settings.render ? thread.Running() : WaitForBlockDue(&scheduleStart, &scheduled)) {
        if (pendingHalf >= 0) {
            RecordOutputs(pendingHalf, pendingFrames);
            pendingHalf = -1;
        }
        long half = static_cast<long>(block & 1);
        blockPosition = block * kBufferFrames;
        blockTime = SystemTimeNanoseconds();
        size_t frames = FillInputs(half);
        if (settings.render && frames == 0) {
            finished = true;
            break;
        }
        // A render records the input's frames only, not the silence that pads its last block.
        size_t toRecord = settings.render ? frames : kBufferFrames;
        outputsReady = false;
        callbacks.DeliverBlock(half, blockPosition, blockTime, kSampleRate);
        if (outputsReady) {
            RecordOutputs(half, toRecord);
        } else {
            pendingHalf = half;
            pendingFrames = toRecord;
        }
        ++block;
        ++scheduled;
        if (settings.render && frames < static_cast<size_t>(kBufferFrames)) {
            finished = true;
            break;
        }
    }
    // The last block was written by the host too: keep it, then make the file whole.
    if (pendingHalf >= 0) {
        RecordOutputs(pendingHalf, pendingFrames);
    }
    recorder.Stop();
    if (recorder.Failed()) {
        status.RecordingFailed();
    }
    if (finished) {
        QueryPerformanceCounter(&now);
        status.Finished(static_cast<double>(now.QuadPart - started.QuadPart) /
                        static_cast<double>(frequency.QuadPart));
    }
}

size_t DemoDriver::FillInputs(long half) {
    size_t frames = signal.Fill(inputScratch[0].data(), inputScratch[1].data(), kBufferFrames);
    for (long c = 0; c < kChannels; ++c) {
        if (!inputActive[c]) {
            continue;
        }
        unsigned char* target = inputBuffers[c].data() + half * kBufferFrames * kSampleBytes;
        const float* source = inputScratch[c].data();
        if (settings.sampleType == ASIOSTFloat32LSB) {
            std::memcpy(target, source, kBufferFrames * kSampleBytes);
        } else {
            int32_t* samples = reinterpret_cast<int32_t*>(target);
            for (long i = 0; i < kBufferFrames; ++i) {
                samples[i] = FloatToInt32(source[i]);
            }
        }
    }
    return frames;
}

void DemoDriver::RecordOutputs(long half, size_t frames) {
    for (long c = 0; c < kChannels; ++c) {
        if (!outputActive[c]) {
            for (long i = 0; i < kBufferFrames; ++i) {
                recordScratch[2 * i + c] = 0;
            }
            continue;
        }
        const unsigned char* source = outputBuffers[c].data() + half * kBufferFrames * kSampleBytes;
        if (settings.sampleType == ASIOSTFloat32LSB) {
            const float* samples = reinterpret_cast<const float*>(source);
            for (long i = 0; i < kBufferFrames; ++i) {
                recordScratch[2 * i + c] = WavSampleFromFloat(samples[i]);
            }
        } else {
            // The upper 16 bits, as a 16-bit card would play them.
            const int32_t* samples = reinterpret_cast<const int32_t*>(source);
            for (long i = 0; i < kBufferFrames; ++i) {
                recordScratch[2 * i + c] = static_cast<int16_t>(samples[i] >> 16);
            }
        }
    }
    if (!recorder.Push(recordScratch.data(), frames)) {
        status.RecordingFailed();
    }
    framesRecorded += static_cast<long>(frames);
    status.Recorded(framesRecorded);
}
