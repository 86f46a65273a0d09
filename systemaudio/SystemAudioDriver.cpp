#include "SystemAudioDriver.h"

#include <avrt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ProductNames.h"
#include "asio/driver/DriverCore.h"

const double SystemAudioDriver::kDefaultSampleRate = 44100.0;

namespace {

// Rates the system is asked for; between them it converts when the device runs at another.
const double kLowestRate = 8000.0;
const double kHighestRate = 192000.0;
// Without an event from either stream for this long the devices are taken to be gone.
const DWORD kSilentDeviceMs = 2000;
// While the devices are gone, whether they are back is asked this often.
const DWORD kDeviceProbeMs = 250;
// Resets in a row onto devices that were found back but then did not start, before one fails.
const long kMaxResetsInVain = 8;

}  // namespace

SystemAudioDriver::SystemAudioDriver()
    : lostReason(nullptr), sampleRate(kDefaultSampleRate), followDevice(false),
      stream(capture, render), bufferFrames(0), waitingForDevices(false), devicesSeen(false),
      devicesSeenInVain(0) {}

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
    stream.Latencies(blockFrames, PeriodFrames(), input, output);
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
    stream.SetLevels(blockFrames, PeriodFrames(), sampleRate);
}

ASIOError SystemAudioDriver::InitializeStreams(long blockFrames) {
    SetLevels(blockFrames);
    HRESULT result = capture.Initialize(sampleRate, 0);
    if (SUCCEEDED(result)) {
        result = render.Initialize(sampleRate, stream.PlaybackBufferFrames());
    }
    if (SUCCEEDED(result) && render.BufferFrames() < stream.QueueTarget()) {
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
    stream.Allocate(sampleRate);
    bufferFrames = blockFrames;
    return ASE_OK;
}

void SystemAudioDriver::CloseStreams(bool afresh) {
    if (!waitingForDevices) {
        stream.WriteReport(bufferFrames, sampleRate, PeriodFrames(), lostReason);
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
    if (FAILED(stream.Start())) {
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
        HRESULT result = stream.Record();
        if (SUCCEEDED(result)) {
            result = stream.Play(core);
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

void SystemAudioDriver::DeviceLost(DriverCore& core, const char* reason) {
    lostReason = reason;
    core.RequestReset();
}
