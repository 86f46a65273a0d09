// The system-audio driver alone, created through its class factory as COM creates it, against the
// tests' PulseAudio server (or none). Its callbacks are the test's own.
#include <doctest/doctest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/ProductNames.h"
#include "tests/support/TestPrograms.h"
#include "asio/IASIO.h"

namespace {

// What the test's host does per block, and what it saw.
struct Host {
    ASIOBufferInfo buffers[4];  // inputs 0 and 1, outputs 0 and 1
    long frames;
    std::atomic<long> blocks;
    std::atomic<long> positionErrors;
    std::atomic<long> blocksAtReset;
    std::atomic<long> resetRequests;
    std::atomic<long> latencyChanges;
    std::atomic<DWORD> resetThread;
    long holdAtBlock;      // this block waits for release, after setting entered
    HANDLE entered;
    HANDLE release;
    HWND sendTo;           // when set, the held block sends it a message instead of waiting
    std::atomic<bool> inCallback;
};
Host host;

void ResetHost(long frames) {
    host.frames = frames;
    host.blocks = 0;
    host.positionErrors = 0;
    host.blocksAtReset = -1;
    host.resetRequests = 0;
    host.latencyChanges = 0;
    host.resetThread = 0;
    host.holdAtBlock = -1;
    host.sendTo = nullptr;
    host.inCallback = false;
    ResetEvent(host.entered);
    ResetEvent(host.release);
}

ASIOTime* __cdecl OnBufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool) {
    host.inCallback = true;
    long block = host.blocks;
    long long position = (static_cast<long long>(time->timeInfo.samplePosition.hi) << 32) |
                         time->timeInfo.samplePosition.lo;
    if (position != static_cast<long long>(block) * host.frames || (index & ~1) != 0) {
        ++host.positionErrors;
    }
    float* out0 = static_cast<float*>(host.buffers[2].buffers[index]);
    float* out1 = static_cast<float*>(host.buffers[3].buffers[index]);
    const float* in0 = static_cast<const float*>(host.buffers[0].buffers[index]);
    const float* in1 = static_cast<const float*>(host.buffers[1].buffers[index]);
    std::memcpy(out0, in0, host.frames * sizeof(float));
    std::memcpy(out1, in1, host.frames * sizeof(float));
    if (block == host.holdAtBlock) {
        SetEvent(host.entered);
        if (host.sendTo != nullptr) {
            SendMessageW(host.sendTo, WM_USER, 0, 0);
        } else {
            WaitForSingleObject(host.release, 30000);
        }
    }
    ++host.blocks;
    host.inCallback = false;
    return nullptr;
}

void __cdecl OnBufferSwitch(long, ASIOBool) { ++host.positionErrors; }
void __cdecl OnSampleRateDidChange(ASIOSampleRate) {}

long __cdecl OnAsioMessage(long selector, long value, void*, double*) {
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioSupportsTimeInfo || value == kAsioResetRequest ||
                       value == kAsioLatenciesChanged
                   ? 1
                   : 0;
    case kAsioSupportsTimeInfo:
        return 1;
    case kAsioResetRequest:
        host.blocksAtReset = host.blocks.load();
        host.resetThread = GetCurrentThreadId();
        ++host.resetRequests;
        return 1;
    case kAsioLatenciesChanged:
        ++host.latencyChanges;
        return 1;
    default:
        return 0;
    }
}

ASIOCallbacks callbacks = {OnBufferSwitch, OnSampleRateDidChange, OnAsioMessage,
                           OnBufferSwitchTimeInfo};

// The driver, created from its DLL through its class factory.
class Driver {
public:
    Driver() : library(nullptr), driver(nullptr) {
        CoInitialize(nullptr);
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dll(path);
        dll = dll.substr(0, dll.find_last_of(L'\\')) + L"\\systemaudio.dll";
        library = LoadLibraryW(dll.c_str());
        REQUIRE(library != nullptr);
        typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
        FARPROC entry = GetProcAddress(library, "DllGetClassObject");
        REQUIRE(reinterpret_cast<void*>(entry) != nullptr);
        GetClassObject get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(entry));
        IClassFactory* factory = nullptr;
        REQUIRE(get(kSystemAudioClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) ==
                S_OK);
        REQUIRE(factory->CreateInstance(nullptr, kSystemAudioClassId,
                                        reinterpret_cast<void**>(&driver)) == S_OK);
        factory->Release();
    }
    ~Driver() {
        if (driver != nullptr) {
            driver->Release();
        }
        CoUninitialize();
    }
    IASIO* operator->() { return driver; }
    IASIO* Get() { return driver; }

    // Creates both inputs and both outputs at the preferred size; answers the driver's answer.
    ASIOError TryCreateBuffers() {
        long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        driver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
        for (long i = 0; i < 4; ++i) {
            host.buffers[i] = ASIOBufferInfo{i < 2 ? ASIOTrue : ASIOFalse, i % 2, {}};
        }
        ResetHost(preferred);
        return driver->createBuffers(host.buffers, 4, preferred, &callbacks);
    }

    long CreateBuffers() {
        REQUIRE(TryCreateBuffers() == ASE_OK);
        return host.frames;
    }

private:
    HMODULE library;
    IASIO* driver;
};

std::string ErrorMessage(IASIO* driver) {
    char text[124] = {};
    driver->getErrorMessage(text);
    return text;
}

struct HostEvents {
    HostEvents() {
        host.entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        host.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~HostEvents() {
        CloseHandle(host.entered);
        CloseHandle(host.release);
    }
};

// The host's reset as the program does it, on the thread that set the driver up and with the
// same driver object: stop, dispose, read the sizes again, create and start. Answers
// createBuffers' answer, or start's when that fails.
ASIOError ResetLikeTheHost(Driver& driver) {
    driver->stop();
    driver->disposeBuffers();
    long inputs = 0, outputs = 0;
    driver->getChannels(&inputs, &outputs);
    driver->setSampleRate(44100.0);
    ASIOError created = driver.TryCreateBuffers();
    if (created != ASE_OK) {
        return created;
    }
    long input = 0, output = 0;
    driver->getLatencies(&input, &output);
    return driver->start();
}

void WriteMarker(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

bool MarkerExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

double Seconds() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

DWORD WINAPI DisposeOnThread(void* driver) {
    static_cast<IASIO*>(driver)->disposeBuffers();
    return 0;
}

}  // namespace

TEST_CASE("without a sound server, init fails and says why; nothing else works") {
    HostEvents events;
    Driver driver;
    CHECK(driver->init(nullptr) == ASIOFalse);
    CAPTURE(ErrorMessage(driver.Get()));
    CHECK(ErrorMessage(driver.Get()).find("(is a sound server running?)") != std::string::npos);
    long inputs = -1, outputs = -1;
    CHECK(driver->getChannels(&inputs, &outputs) == ASE_NotPresent);
    long a, b, c, d;
    CHECK(driver->getBufferSize(&a, &b, &c, &d) == ASE_NotPresent);
    CHECK(driver->createBuffers(host.buffers, 4, 512, &callbacks) == ASE_InvalidMode);
    CHECK(driver->start() == ASE_InvalidMode);
}

TEST_CASE("it describes two float channels each way and streams blocks at the device's pace") {
    HostEvents events;
    Driver driver;
    REQUIRE(driver->init(nullptr) == ASIOTrue);
    char name[32] = {};
    driver->getDriverName(name);
    CHECK(std::string(name) == "Kelvan System Audio");
    long inputs = 0, outputs = 0;
    CHECK(driver->getChannels(&inputs, &outputs) == ASE_OK);
    CHECK(inputs == 2);
    CHECK(outputs == 2);
    long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    REQUIRE(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity) == ASE_OK);
    CHECK(minimum <= preferred);
    CHECK(preferred <= maximum);
    // Near the device period: a shared-mode period is a few to a few tens of milliseconds.
    CHECK(preferred >= 44);
    CHECK(preferred <= 4410);

    // Rates: 44100 Hz at first; others are converted by the system, absurd ones refused.
    ASIOSampleRate rate = 0;
    CHECK(driver->getSampleRate(&rate) == ASE_OK);
    CHECK(rate == 44100.0);
    CHECK(driver->canSampleRate(48000.0) == ASE_OK);
    CHECK(driver->canSampleRate(1000000.0) == ASE_NoClock);
    CHECK(driver->setSampleRate(1000000.0) == ASE_NoClock);
    CHECK(driver->setSampleRate(48000.0) == ASE_OK);
    CHECK(driver->getSampleRate(&rate) == ASE_OK);
    CHECK(rate == 48000.0);
    CHECK(driver->setSampleRate(44100.0) == ASE_OK);
    CHECK(driver->outputReady() == ASE_NotPresent);

    // Sizes outside min..max are refused; the preferred one works.
    ASIOBufferInfo one[1] = {{ASIOTrue, 0, {}}};
    CHECK(driver->createBuffers(one, 1, maximum + 1, &callbacks) == ASE_InvalidParameter);
    long frames = driver.CreateBuffers();
    for (long i = 0; i < 4; ++i) {
        ASIOChannelInfo info = {};
        info.channel = i % 2;
        info.isInput = i < 2 ? ASIOTrue : ASIOFalse;
        CHECK(driver->getChannelInfo(&info) == ASE_OK);
        CHECK(info.type == ASIOSTFloat32LSB);
        CHECK(info.isActive == ASIOTrue);
        CHECK(host.buffers[i].buffers[0] != nullptr);
        CHECK(host.buffers[i].buffers[1] != nullptr);
    }
    long inputLatency = 0, outputLatency = 0;
    CHECK(driver->getLatencies(&inputLatency, &outputLatency) == ASE_OK);
    CHECK(inputLatency > 0);
    CHECK(outputLatency >= frames);

    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    REQUIRE(driver->start() == ASE_OK);
    REQUIRE(WaitUntil([] { return host.blocks >= 1; }));
    QueryPerformanceCounter(&begin);
    long first = host.blocks;
    REQUIRE(WaitUntil([&] { return host.blocks >= first + 100; }));
    QueryPerformanceCounter(&end);
    CHECK(driver->stop() == ASE_OK);
    CHECK(driver->disposeBuffers() == ASE_OK);
    long after = host.blocks;
    // The blocks follow the device's clock: 100 blocks take (nearly) 100 block periods at least.
    double seconds = static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart;
    CHECK(seconds >= 0.9 * 100 * frames / 44100.0);
    CHECK(host.positionErrors == 0);
    CHECK(host.resetRequests == 0);
    Sleep(50);
    CHECK(host.blocks == after);
}

TEST_CASE("KELVAN_SYSTEMAUDIO_RATE=device: the playback device's rate only, read back by a host") {
    // The tests' sound server runs at 44100 Hz; by default the driver takes any rate and has the
    // system convert, at the device's rate it refuses every other, as a device that cannot does.
    HostEvents events;
    SetEnvironmentVariableW(L"KELVAN_SYSTEMAUDIO_RATE", L"device");
    {
        Driver driver;
        REQUIRE(driver->init(nullptr) == ASIOTrue);
        ASIOSampleRate rate = 0;
        CHECK(driver->getSampleRate(&rate) == ASE_OK);
        CHECK(rate == 44100.0);
        const double others[] = {48000.0, 22050.0, 96000.0};
        for (double other : others) {
            CAPTURE(other);
            CHECK(driver->canSampleRate(other) == ASE_NoClock);
            CHECK(driver->setSampleRate(other) == ASE_NoClock);
        }
        CHECK(driver->setSampleRate(44100.0) == ASE_OK);
        long frames = driver.CreateBuffers();
        REQUIRE(frames > 0);
        REQUIRE(driver->start() == ASE_OK);
        CHECK(WaitUntil([] { return host.blocks >= 20; }));
        CHECK(driver->stop() == ASE_OK);
        CHECK(driver->disposeBuffers() == ASE_OK);
        CHECK(host.positionErrors == 0);
    }
    SetEnvironmentVariableW(L"KELVAN_SYSTEMAUDIO_RATE", L"48000");
    {
        Driver driver;
        CHECK(driver->init(nullptr) == ASIOFalse);
        CHECK(ErrorMessage(driver.Get()) == "KELVAN_SYSTEMAUDIO_RATE must be device, or unset");
    }
    SetEnvironmentVariableW(L"KELVAN_SYSTEMAUDIO_RATE", nullptr);
}

TEST_CASE("stop returns while a block runs; disposeBuffers waits for it and answers sent messages") {
    HostEvents events;
    for (int sending = 0; sending < 2; ++sending) {
        CAPTURE(sending);
        Driver driver;
        REQUIRE(driver->init(nullptr) == ASIOTrue);
        driver.CreateBuffers();
        HWND window = CreateWindowExW(0, L"STATIC", L"host", 0, 0, 0, 10, 10, HWND_MESSAGE,
                                      nullptr, nullptr, nullptr);
        REQUIRE(window != nullptr);
        host.holdAtBlock = 5;
        host.sendTo = sending ? window : nullptr;
        REQUIRE(driver->start() == ASE_OK);
        REQUIRE(WaitForSingleObject(host.entered, 10000) == WAIT_OBJECT_0);
        if (sending) {
            // The block sends to this thread's window: disposeBuffers here must answer it.
            CHECK(driver->stop() == ASE_OK);
            CHECK(driver->disposeBuffers() == ASE_OK);
            CHECK(host.blocks == 6);
        } else {
            CHECK(driver->stop() == ASE_OK);
            CHECK(host.inCallback);  // stop did not wait for the block
            HANDLE disposer = CreateThread(nullptr, 0, DisposeOnThread, driver.Get(), 0, nullptr);
            CHECK(WaitForSingleObject(disposer, 300) == WAIT_TIMEOUT);
            CHECK(host.inCallback);
            SetEvent(host.release);
            CHECK(WaitForSingleObject(disposer, 10000) == WAIT_OBJECT_0);
            CloseHandle(disposer);
            CHECK(!host.inCallback);
            CHECK(host.blocks == 6);
        }
        DestroyWindow(window);
    }
}

// Wine's audio driver keeps the user's choice of default devices in its registry key and tells
// the applications listening for device changes when a value there changes; a name that matches
// no device leaves the server's own defaults in use.
class ChosenDefaultDevice {
public:
    ChosenDefaultDevice() : key(nullptr) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers\\winepulse.drv", 0, nullptr,
                        0, KEY_SET_VALUE, nullptr, &key, nullptr);
    }
    ~ChosenDefaultDevice() {
        if (key != nullptr) {
            RegDeleteValueW(key, L"DefaultOutput");
            RegCloseKey(key);
        }
    }
    bool Choose(const wchar_t* name) {
        DWORD bytes = static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t));
        return key != nullptr && RegSetValueExW(key, L"DefaultOutput", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(name),
                                                bytes) == ERROR_SUCCESS;
    }

private:
    HKEY key;
};

TEST_CASE("a change of the default playback device asks for a reset, which streams on it") {
    HostEvents events;
    Driver driver;
    REQUIRE(driver->init(nullptr) == ASIOTrue);
    driver.CreateBuffers();
    REQUIRE(driver->start() == ASE_OK);
    REQUIRE(WaitUntil([] { return host.blocks >= 10; }));
    ChosenDefaultDevice chosen;
    REQUIRE(chosen.Choose(L"Kelvan test: another default"));
    REQUIRE(WaitUntil([] { return host.resetRequests > 0; }, 5000));
    CHECK(host.resetRequests == 1);
    CHECK(host.resetThread != GetCurrentThreadId());
    Sleep(100);
    CHECK(host.blocks == host.blocksAtReset);  // none on the old device after the request
    CHECK(ErrorMessage(driver.Get()).empty());  // a change is no failure
    CHECK(ResetLikeTheHost(driver) == ASE_OK);
    CHECK(WaitUntil([] { return host.blocks >= 10; }));
    CHECK(host.positionErrors == 0);
    CHECK(host.resetRequests == 0);
    CHECK(driver->stop() == ASE_OK);
    CHECK(driver->disposeBuffers() == ASE_OK);
}

// Run by reset-run.sh, which takes the server away once the marker file exists.
TEST_CASE("when the device goes away the host is asked for a reset and blocks stop") {
    HostEvents events;
    wchar_t marker[MAX_PATH] = {};
    REQUIRE(GetEnvironmentVariableW(L"KELVAN_RESET_MARKER", marker, MAX_PATH) > 0);
    {
        Driver driver;
        REQUIRE(driver->init(nullptr) == ASIOTrue);
        driver.CreateBuffers();
        REQUIRE(driver->start() == ASE_OK);
        REQUIRE(WaitUntil([] { return host.blocks >= 20; }));
        WriteMarker(marker);
        REQUIRE(WaitUntil([] { return host.resetRequests > 0; }, 20000));
        CHECK(host.resetRequests == 1);
        CHECK(host.resetThread != GetCurrentThreadId());  // from the driver's own thread
        CHECK(ErrorMessage(driver.Get()).find("went away") != std::string::npos);
        Sleep(100);
        CHECK(host.blocks == host.blocksAtReset);
        // The host resets the same driver. Its server connection stays gone: the buffers are
        // made, and the driver waits for the devices without a block and without a request.
        CHECK(ResetLikeTheHost(driver) == ASE_OK);
        Sleep(1000);
        CHECK(host.blocks == 0);
        CHECK(host.resetRequests == 0);
        CHECK(driver->stop() == ASE_OK);
        CHECK(driver->disposeBuffers() == ASE_OK);
    }
    // The system may still list the device it lost; then the streams cannot be set up.
    Driver again;
    if (again->init(nullptr) == ASIOTrue) {
        CHECK(again.TryCreateBuffers() != ASE_OK);
    }
    CHECK(!ErrorMessage(again.Get()).empty());
}

// Run by reset-run.sh, which stops the tests' sound server once blocks flow (marker
// "streaming"), starts it again once the host has reset without it ("reset") and says when it
// answers again ("back").
TEST_CASE("after the sound server restarts, the host's reset of the same driver streams again") {
    HostEvents events;
    wchar_t folder[MAX_PATH] = {};
    REQUIRE(GetEnvironmentVariableW(L"KELVAN_RESTART_MARKERS", folder, MAX_PATH) > 0);
    const std::wstring markers = folder;
    Driver driver;
    REQUIRE(driver->init(nullptr) == ASIOTrue);
    driver.CreateBuffers();
    REQUIRE(driver->start() == ASE_OK);
    REQUIRE(WaitUntil([] { return host.blocks >= 20; }));
    WriteMarker(markers + L"\\streaming");

    REQUIRE(WaitUntil([] { return host.resetRequests > 0; }, 20000));
    CAPTURE(ErrorMessage(driver.Get()));
    CHECK(!ErrorMessage(driver.Get()).empty());
    // With the server gone the reset still succeeds; nothing streams until it is back.
    CHECK(ResetLikeTheHost(driver) == ASE_OK);
    WriteMarker(markers + L"\\reset");
    REQUIRE(WaitUntil([&] { return MarkerExists(markers + L"\\back"); }, 30000));
    const double back = Seconds();
    CHECK(host.blocks == 0);

    // From here the host does what the program does: a reset for every request.
    long resets = 0;
    double flowing = 0;
    while (Seconds() - back < 10.0) {
        if (host.resetRequests > 0) {
            ++resets;
            REQUIRE(ResetLikeTheHost(driver) == ASE_OK);
        }
        if (host.blocks >= 10) {
            flowing = Seconds();
            break;
        }
        Sleep(5);
    }
    REQUIRE(flowing > 0);
    MESSAGE("blocks flowed again " << flowing - back << " s after the server was back, after "
                                   << resets << " reset(s)");
    CHECK(flowing - back <= 3.0);
    CHECK(host.positionErrors == 0);
    CHECK(ErrorMessage(driver.Get()).empty());
    CHECK(driver->stop() == ASE_OK);
    CHECK(driver->disposeBuffers() == ASE_OK);
}

// Run by reset-run.sh, which suspends the recording device for 0.4 s once blocks flow (marker
// "streaming") and says when it records again ("resumed").
TEST_CASE("when the recording stalls, silence keeps the blocks coming, and the latency it raised "
          "comes back down after a calm stretch") {
    HostEvents events;
    wchar_t folder[MAX_PATH] = {};
    REQUIRE(GetEnvironmentVariableW(L"KELVAN_STALL_MARKERS", folder, MAX_PATH) > 0);
    const std::wstring markers = folder;
    Driver driver;
    REQUIRE(driver->init(nullptr) == ASIOTrue);
    const long frames = driver.CreateBuffers();
    REQUIRE(driver->start() == ASE_OK);
    long input = 0, output = 0;
    REQUIRE(driver->getLatencies(&input, &output) == ASE_OK);
    // A second of live audio under Wine, whose playback queue reads empty at each of its
    // periods: no underrun, so no change of latency.
    REQUIRE(WaitUntil([] { return host.blocks >= 100; }));
    CHECK(host.latencyChanges == 0);

    const long before = host.blocks;
    WriteMarker(markers + L"\\streaming");
    REQUIRE(WaitUntil([&] { return MarkerExists(markers + L"\\resumed"); }, 10000));
    // Blocks came all through the stall (40 blocks' worth), filled with silence.
    CHECK(host.blocks - before >= 30);
    CHECK(host.latencyChanges == 1);
    long raised = 0, raisedOutput = 0;
    driver->getLatencies(&raised, &raisedOutput);
    CHECK(raised == input + frames / 2);  // half a period more in hand, the period a block
    CHECK(raisedOutput == output);

    // After a calm stretch (15 s) the margin goes again, and the host hears of it.
    CHECK(WaitUntil([] { return host.latencyChanges >= 2; }, 25000));
    CHECK(host.latencyChanges == 2);
    long lowered = 0, loweredOutput = 0;
    driver->getLatencies(&lowered, &loweredOutput);
    CHECK(lowered == input);
    CHECK(host.positionErrors == 0);
    CHECK(driver->stop() == ASE_OK);
    CHECK(driver->disposeBuffers() == ASE_OK);
}
