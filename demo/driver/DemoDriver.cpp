#include "DemoDriver.h"

#include <cstdio>
#include <cstring>

#include "FileIdentity.h"
#include "platform/ProductNames.h"
#include "asio/driver/DriverCore.h"

const double DemoDriver::kTestSignalRate = 44100.0;

namespace {

const long kSampleBytes = 4;

// Scales a float sample to the full 32-bit range, so 0.5 becomes 1073741824. The limits are tested
// in double before the cast, because 1.0 scales to 2147483648, one more than an int32_t holds, and
// converting an out-of-range value is undefined.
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

DemoDriver::DemoDriver() : settings(), sampleRate(kTestSignalRate), framesRecorded(0) {}

DemoDriver::~DemoDriver() { recorder.Close(); }

const char* DemoDriver::DriverName() const { return kDemoDriverName; }

long DemoDriver::DriverVersion() const { return kDemoDriverVersion; }

// The status connection comes first so that each later refusal can be reported through it. The
// rate must be settled before the recorder opens, since it goes into the recording's header.
bool DemoDriver::Open() {
    status.Connect();
    errorMessage.clear();
    if (!settings.Read(&errorMessage)) {
        return Refuse(errorMessage);
    }
    if (settings.inputPath.empty()) {
        sampleRate = kTestSignalRate;
        signal.OpenTestSignal(sampleRate);
    } else if (!signal.OpenFile(settings.inputPath, settings.loopInput, kBufferFrames,
                                &errorMessage)) {
        return Refuse(errorMessage);
    } else if (signal.FileRate() < kMinFileRate || signal.FileRate() > kMaxFileRate) {
        char reason[96];
        std::snprintf(reason, sizeof(reason),
                      "cannot play the input file: it is at %ld Hz (%ld to %ld Hz only)",
                      signal.FileRate(), kMinFileRate, kMaxFileRate);
        return Refuse(reason);
    } else {
        sampleRate = signal.FileRate();
    }
    // Opening the recording empties it: never the input under another name.
    if (!settings.inputPath.empty() && IsSameFile(settings.inputPath, settings.recordingPath)) {
        return Refuse("the recording file is the input file");
    }
    if (!recorder.Open(settings.recordingPath, static_cast<int>(sampleRate))) {
        return Refuse("cannot create the recording file");
    }
    // Allocated here at the full block size so that FillInputs and RecordOutputs never allocate on
    // the streaming thread.
    for (long c = 0; c < kChannels; ++c) {
        inputScratch[c].assign(kBufferFrames, 0.0f);
    }
    recordScratch.assign(kBufferFrames * 2, 0);
    uint64_t toRender = settings.render ? signal.FileFrames() : 0;
    // The status takes a long, which is 32 bits on Windows, so a longer file is reported as
    // 2147483647 frames. Outside a render the total is 0.
    status.Ready(toRender > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(toRender),
                 static_cast<long>(sampleRate));
    return true;
}

// Keeps the reason for ErrorText, reports it to the status and answers false, so that Open can
// return the call directly. Open may pass errorMessage itself; assigning a string to itself leaves
// it intact.
bool DemoDriver::Refuse(const std::string& reason) {
    errorMessage = reason;
    status.Refused(reason);
    return false;
}

// Equal minimum, maximum and preferred sizes leave the host a single choice, the one
// CheckBufferSize accepts.
void DemoDriver::BufferSizes(long* minimum, long* maximum, long* preferred, long* granularity) {
    *minimum = *maximum = *preferred = kBufferFrames;
    *granularity = 0;
}

ASIOError DemoDriver::CheckBufferSize(long frames) {
    return frames == kBufferFrames ? ASE_OK : ASE_InvalidMode;
}

void DemoDriver::Latencies(long, long* input, long* output) {
    *input = kBufferFrames;
    *output = kBufferFrames;
}

// An exact comparison: with a 48000 Hz input file, 44100 is refused. SetSampleRate uses the same
// test, so it accepts the current rate and never changes it.
ASIOError DemoDriver::CanSampleRate(double rate) {
    return rate == sampleRate ? ASE_OK : ASE_NoClock;
}

ASIOError DemoDriver::SetSampleRate(double rate, bool) { return CanSampleRate(rate); }

void DemoDriver::ShowControlPanel() {
    std::wstring text = L"Input: ";
    text += settings.inputPath.empty() ? std::wstring(L"test signal (440 Hz and 660 Hz)")
                                       : settings.inputPath;
    text += L"\nRecording: " + settings.recordingPath;
    MessageBoxW(nullptr, text.c_str(), L"Kelvan Demo Driver", MB_OK | MB_ICONINFORMATION);
}

// The signal and the recording are opened by init and stay for the driver's life.
ASIOError DemoDriver::OpenStreams(long, bool) { return ASE_OK; }

void DemoDriver::CloseStreams(bool) {}

// Needs the recording that Open created. The writer thread must run before the first Push, which
// could otherwise find no one to empty a full ring.
ASIOError DemoDriver::StartStreams() { return recorder.Start() ? ASE_OK : ASE_HWMalfunction; }

// Undoes StartStreams: ends the writer thread but leaves the file open, so a later start can go on
// with it.
void DemoDriver::AbandonStart() { recorder.Stop(); }

bool DemoDriver::WaitForBlockDue(HANDLE stopEvent, long long* scheduleStart,
                                 long long* scheduled) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    // Every rate it runs at is a whole number of hertz.
    const long long rate = static_cast<long long>(sampleRate);
    const long long period = kBufferFrames * frequency.QuadPart / rate;
    for (;;) {
        // Computed from the block count, not by adding periods, so the division's remainder never
        // accumulates. At 44100 Hz with a 10 MHz counter, block 1 is due 116099 ticks after the
        // start; the wait below then rounds 11.6 ms up to 12.
        long long due = *scheduleStart + *scheduled * kBufferFrames * frequency.QuadPart / rate;
        QueryPerformanceCounter(&now);
        DWORD wait = 0;
        if (due > now.QuadPart) {
            // Rounded up: waking a little late costs nothing on an absolute schedule.
            wait = static_cast<DWORD>(((due - now.QuadPart) * 1000 + frequency.QuadPart - 1) /
                                      frequency.QuadPart);
        }
        // Reached with a wait of 0 when the block is already late, so a stop request is still
        // noticed while the driver is catching up.
        if (WaitForSingleObject(stopEvent, wait) == WAIT_OBJECT_0) {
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

void DemoDriver::Stream(DriverCore& core) {
    // A render is a batch job: it runs flat out, and must not starve the host's other threads.
    if (!settings.render) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    LARGE_INTEGER frequency, started, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    long long scheduleStart = started.QuadPart;
    long long scheduled = 0;  // blocks since scheduleStart
    RenderCount count(static_cast<long long>(sampleRate) * kRenderTailSeconds);
    long pendingHalf = -1;
    size_t pendingFirst = 0;
    size_t pendingFrames = 0;
    bool finished = false;
    framesRecorded = 0;
    long long framesDelivered = 0;
    while (settings.render ? core.Running()
                           : WaitForBlockDue(core.StopEvent(), &scheduleStart, &scheduled)) {
        if (pendingHalf >= 0) {
            RecordOutputs(core, pendingHalf, pendingFirst, pendingFrames);
            pendingHalf = -1;
        }
        long half = core.NextHalf();
        size_t frames = FillInputs(core, half);
        if (settings.render) {
            count.Feed(frames, kBufferFrames);
            if (!count.Awaiting()) {
                finished = true;
                break;
            }
        }
        core.DeliverBlock();
        framesDelivered += kBufferFrames;
        // A render records the plug-in's stream only: the frames that the input's frames became,
        // not the silence the host put out ahead of them or what the silence fed behind them
        // became. Without a render, every frame, as a card plays them.
        size_t first = 0;
        size_t toRecord = kBufferFrames;
        if (settings.render) {
            count.Take(core.AskHeldBackFrames(), kBufferFrames, &first, &toRecord);
        }
        if (core.OutputsReady()) {
            RecordOutputs(core, half, first, toRecord);
        } else {
            pendingHalf = half;
            pendingFirst = first;
            pendingFrames = toRecord;
        }
        // Only its changes count: it may wrap after hours.
        status.Delivered(static_cast<long>(framesDelivered & 0x7FFFFFFF));
        ++scheduled;
        if (recorder.Failed()) {
            status.RecordingFailed(recorder.Error());
            // A render goes no further than its file can.
            if (settings.render) {
                break;
            }
        }
    }
    // The last block was written by the host too: keep it, then make the file whole.
    if (pendingHalf >= 0) {
        RecordOutputs(core, pendingHalf, pendingFirst, pendingFrames);
    }
    recorder.Stop();
    if (recorder.Failed()) {
        status.RecordingFailed(recorder.Error());
    }
    if (finished) {
        QueryPerformanceCounter(&now);
        status.Finished(static_cast<double>(now.QuadPart - started.QuadPart) /
                        static_cast<double>(frequency.QuadPart));
    }
}

size_t DemoDriver::FillInputs(DriverCore& core, long half) {
    // Both channels are filled even if the host uses one or none, so the signal advances by a
    // block regardless of which inputs are active. Frames past its end are already silence, which
    // is why the copies below take the whole block.
    size_t frames = signal.Fill(inputScratch[0].data(), inputScratch[1].data(), kBufferFrames);
    for (long c = 0; c < kChannels; ++c) {
        if (!core.InputActive(c)) {
            continue;
        }
        void* target = core.Input(c, half);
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

void DemoDriver::RecordOutputs(DriverCore& core, long half, size_t first, size_t frames) {
    for (long c = 0; c < kChannels; ++c) {
        if (!core.OutputActive(c)) {
            for (long i = 0; i < kBufferFrames; ++i) {
                recordScratch[2 * i + c] = 0;
            }
            continue;
        }
        const void* source = core.Output(c, half);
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
    if (frames == 0) {
        return;
    }
    if (!recorder.Push(recordScratch.data() + 2 * first, frames)) {
        status.RecordingFailed(recorder.Error());
    }
    framesRecorded += static_cast<long>(frames);
    status.Recorded(framesRecorded);
}
