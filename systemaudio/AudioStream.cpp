/*
 * Builds and runs a shared-mode WASAPI stream on the default endpoint of one direction. Open finds
 * the device, Initialize sets up the client and has the derived class fetch its service, and Start
 * and StopAndReset run and halt it. Close drops the client but keeps the device, so Activate makes
 * a new client whenever one is needed; CloseDevice drops both. The client pointer and the
 * initialized and started flags decide which of these steps have work to do.
 */
#include "AudioStream.h"

// The device-name key is defined here, where it is used.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>

#include <cmath>

namespace {

// WASAPI counts time in units of 100 ns.
const double kUnitsPerSecond = 1e7;

// Nulls the caller's pointer as well, so releasing twice does nothing and the null tests elsewhere
// stay true to the state.
template <class T>
void ReleaseInterface(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// The first call only measures. With length -1 the count includes the terminator: "abc" gives 4
// bytes, and the resize leaves 3. A count of 1 is an empty text and 0 a failed conversion; both
// give an empty string.
std::string Utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return std::string();
    }
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    result.resize(static_cast<size_t>(bytes - 1));
    return result;
}

// Rounds to the nearest frame: 100000 units (10 ms) are 480 frames at 48000 Hz and 441 at 44100
// Hz.
long Frames(REFERENCE_TIME units, double rate) {
    return static_cast<long>(std::lround(static_cast<double>(units) * rate / kUnitsPerSecond));
}

}  // namespace

// The event is auto-reset and starts unsignalled, so one signal releases one wait. It lives as
// long as the object and is handed to each new client in turn.
AudioStream::AudioStream(EDataFlow direction)
    : client(nullptr), direction(direction), device(nullptr),
      event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), initialized(false), started(false),
      bufferFrames(0), latencyFrames(0) {}

// The derived stream has already given up its service (its destructor calls Close), and no virtual
// call may run from here.
AudioStream::~AudioStream() {
    ReleaseInterface(client);
    ReleaseInterface(device);
    if (event != nullptr) {
        CloseHandle(event);
    }
}

bool AudioStream::Open(std::string* error) {
    const char* what = direction == eCapture ? "recording" : "playback";
    // An open device is kept even if the system's default has changed since; only CloseDevice
    // makes the next call look again.
    if (device != nullptr) {
        return true;
    }
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(&enumerator));
    if (FAILED(result)) {
        *error = "no audio devices: the system's audio service did not start (is a sound server "
                 "running?)";
        return false;
    }
    result = enumerator->GetDefaultAudioEndpoint(direction, eConsole, &device);
    enumerator->Release();
    if (FAILED(result) || device == nullptr) {
        device = nullptr;
        *error = std::string("no ") + what + " device (is a sound server running?)";
        return false;
    }
    if (!Activate()) {
        // Without this release the next Open would find a device and answer true at once, although
        // no client could be made on it.
        ReleaseInterface(device);
        *error = std::string("the default ") + what + " device cannot be opened";
        return false;
    }
    return true;
}

// Needs a device; the callers check that first. A client already there is kept, whether or not it
// has been initialised.
bool AudioStream::Activate() {
    if (client != nullptr) {
        return true;
    }
    return SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                      reinterpret_cast<void**>(&client)));
}

std::string AudioStream::DeviceName() const {
    std::string name;
    IPropertyStore* properties = nullptr;
    if (device == nullptr || FAILED(device->OpenPropertyStore(STGM_READ, &properties))) {
        return name;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    // pwszVal is the valid member of the union only for this type.
    if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) &&
        value.vt == VT_LPWSTR) {
        name = Utf8(value.pwszVal);
    }
    // Frees the string that pwszVal points to, so it has to follow the copy into name.
    PropVariantClear(&value);
    properties->Release();
    return name;
}

bool AudioStream::DevicePeriods(double rate, long* defaultFrames, long* minimumFrames) {
    REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
    // On failure neither output is written. A shortest period of 0 is replaced by the default
    // period below.
    if (device == nullptr || !Activate() ||
        FAILED(client->GetDevicePeriod(&defaultPeriod, &minimumPeriod)) || defaultPeriod <= 0) {
        return false;
    }
    *defaultFrames = Frames(defaultPeriod, rate);
    *minimumFrames = Frames(minimumPeriod > 0 ? minimumPeriod : defaultPeriod, rate);
    return true;
}

bool AudioStream::DeviceRate(double* rate) {
    WAVEFORMATEX* mix = nullptr;
    if (device == nullptr || !Activate() || FAILED(client->GetMixFormat(&mix)) || mix == nullptr) {
        return false;
    }
    *rate = mix->nSamplesPerSec;
    // GetMixFormat allocates the structure for the caller, so it is freed here, after the rate has
    // been read.
    CoTaskMemFree(mix);
    return *rate > 0;
}

// Describes interleaved 32-bit float stereo: 2 channels of 4 bytes make frames of 8 bytes, which
// at 48000 Hz is 384000 bytes per second. cbSize counts only the bytes that follow the plain
// WAVEFORMATEX.
void AudioStream::Format(double rate, WAVEFORMATEXTENSIBLE* format) {
    *format = WAVEFORMATEXTENSIBLE{};
    DWORD samplesPerSecond = static_cast<DWORD>(std::lround(rate));
    format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format->Format.nChannels = kChannels;
    format->Format.nSamplesPerSec = samplesPerSecond;
    format->Format.wBitsPerSample = 32;
    format->Format.nBlockAlign = kChannels * 4;
    format->Format.nAvgBytesPerSec = samplesPerSecond * kChannels * 4;
    format->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format->Samples.wValidBitsPerSample = 32;
    format->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

HRESULT AudioStream::Initialize(double rate, long minimumBufferFrames) {
    // An initialised stream keeps its rate and buffer, whatever is asked for now; call Close first
    // to change them.
    if (initialized) {
        return S_OK;
    }
    if (device == nullptr || !Activate()) {
        return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    WAVEFORMATEXTENSIBLE format;
    Format(rate, &format);
    // Rounded up, so that the buffer is not shorter than asked: 512 frames at 48000 Hz are
    // 106666.67 units and become 106667, where 106666 would fall just short of 512 frames.
    REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(
        std::ceil(static_cast<double>(minimumBufferFrames) * kUnitsPerSecond / rate));
    HRESULT result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                        duration, 0, &format.Format, nullptr);
    if (result == AUDCLNT_E_UNSUPPORTED_FORMAT) {
        // A client is initialised once at most, whatever the outcome: try again on a new one.
        ReleaseInterface(client);
        if (!Activate()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        result = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                    AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                        AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                    duration, 0, &format.Format, nullptr);
    }
    UINT32 frames = 0;
    REFERENCE_TIME latency = 0;
    // From here each step runs only if those before it succeeded, and result keeps the first
    // failure. The event must be set before Start, which an event-driven client otherwise refuses.
    if (SUCCEEDED(result)) {
        result = client->SetEventHandle(event);
    }
    if (SUCCEEDED(result)) {
        result = client->GetBufferSize(&frames);
    }
    if (SUCCEEDED(result)) {
        result = client->GetStreamLatency(&latency);
    }
    if (SUCCEEDED(result)) {
        result = GetService(client);
    }
    if (FAILED(result)) {
        // initialized is still false, so Close neither stops nor resets anything; it drops the
        // client, and the next attempt begins with a new one.
        Close();
        return result;
    }
    bufferFrames = static_cast<long>(frames);
    latencyFrames = Frames(latency, rate);
    initialized = true;
    return S_OK;
}

HRESULT AudioStream::Start() {
    if (!initialized) {
        return AUDCLNT_E_NOT_INITIALIZED;
    }
    HRESULT result = client->Start();
    // Remembered so that StopAndReset calls Stop only on a stream that did start.
    started = SUCCEEDED(result);
    return result;
}

HRESULT AudioStream::StopAndReset() {
    if (!initialized) {
        return S_OK;
    }
    HRESULT result = S_OK;
    if (started) {
        result = client->Stop();
        started = false;
    }
    // WASAPI refuses to reset a running stream, hence Stop first. Reset is tried even if Stop
    // failed, and the earlier failure is the one answered.
    HRESULT reset = client->Reset();
    return FAILED(result) ? result : reset;
}

// The service goes before the client it came from. ReleaseService is virtual, so this must run
// while the derived object still exists.
void AudioStream::Close() {
    StopAndReset();
    ReleaseService();
    ReleaseInterface(client);
    initialized = false;
    bufferFrames = 0;
    latencyFrames = 0;
}

void AudioStream::CloseDevice() {
    Close();
    ReleaseInterface(device);
}
