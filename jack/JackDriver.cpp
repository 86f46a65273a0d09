#include "JackDriver.h"

#include <cstdio>

#include "JackThreads.h"
#include "asio/driver/DriverCore.h"
#include "platform/ProductNames.h"

namespace {

const DWORD kLookMilliseconds = 50;
const DWORD kServerPollMilliseconds = 250;

}  // namespace

JackDriver::JackDriver()
    : driver(nullptr), bufferFrames(0), streamPeriod(0), streamRate(0), watch(nullptr),
      watchEnds(false) {}

JackDriver::~JackDriver() {
    EndWatch();
    client.Close();
}

const char* JackDriver::DriverName() const { return kJackDriverName; }

long JackDriver::DriverVersion() const { return kJackDriverVersion; }

bool JackDriver::Open() {
    UseWineThreadsForJack();
    return client.Open(&error);
}

void JackDriver::BufferSizes(long* minimum, long* maximum, long* preferred, long* granularity) {
    long frames = client.Period();
    *minimum = frames;
    *maximum = frames;
    *preferred = frames;
    *granularity = 0;
}

ASIOError JackDriver::CheckBufferSize(long frames) {
    return frames == client.Period() ? ASE_OK : ASE_InvalidMode;
}

void JackDriver::Latencies(long frames, long* input, long* output) {
    long block = frames > 0 ? frames : client.Period();
    long capture = 0;
    long playback = 0;
    client.PortLatencies(&capture, &playback);
    *input = capture > block ? capture : block;
    *output = playback > block ? playback : block;
}

ASIOError JackDriver::CanSampleRate(double rate) {
    return rate == static_cast<double>(client.Rate()) ? ASE_OK : ASE_NoClock;
}

double JackDriver::SampleRate() const { return static_cast<double>(client.Rate()); }

ASIOError JackDriver::SetSampleRate(double rate, bool) { return CanSampleRate(rate); }

ASIOError JackDriver::OpenStreams(long frames, bool) {
    bufferFrames = frames;
    streamPeriod = client.Period();
    streamRate = client.Rate();
    return ASE_OK;
}

void JackDriver::CloseStreams(bool afresh) {
    EndWatch();
    bufferFrames = 0;
    // The reset after a server that went away meets the one that is there now, if any.
    if (afresh && client.ServerGone()) {
        client.Close();
        client.Open(&error);
    }
}

ASIOError JackDriver::StartStreams() {
    if (client.IsOpen() && !client.ServerGone() && client.Period() == streamPeriod &&
        client.Rate() == streamRate) {
        return ASE_OK;
    }
    error = "The JACK server has gone away; the driver waits for it to come back.";
    StartWatch();
    return ASE_NotPresent;
}

void JackDriver::Stream(DriverCore& core) {
    client.StartBlocks(&core, bufferFrames);
    while (WaitForSingleObject(core.StopEvent(), kLookMilliseconds) == WAIT_TIMEOUT) {
        if (client.ServerGone() || client.Period() != streamPeriod ||
            client.Rate() != streamRate) {
            client.StopBlocks();
            WriteReport(client.ServerGone() ? "the server went away" : "a new period or rate");
            core.RequestReset();
            return;
        }
    }
    client.StopBlocks();
    WriteReport("stopped");
}

void JackDriver::WriteReport(const char* ending) const {
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"KELVAN_JACK_REPORT", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    char line[256];
    const long long blocks = client.BlocksDelivered();
    const double mean = blocks > 0 ? client.HostTimeTotal() / 1000.0 / blocks : 0.0;
    int size = std::snprintf(line, sizeof(line),
                             "jack: %ld Hz, period %ld, %lld blocks; %s; the host's block took "
                             "%.1f us on average, %.1f us at most\r\n",
                             streamRate, streamPeriod, blocks, ending, mean,
                             client.HostTimeLongest() / 1000.0);
    DWORD written = 0;
    if (size > 0) {
        WriteFile(file, line, static_cast<DWORD>(size < int(sizeof(line)) ? size : sizeof(line) - 1),
                  &written, nullptr);
    }
    CloseHandle(file);
}

void JackDriver::StartWatch() {
    EndWatch();
    watchEnds = false;
    watch = CreateThread(nullptr, 0, WatchEntry, this, 0, nullptr);
}

void JackDriver::EndWatch() {
    if (watch == nullptr) {
        return;
    }
    watchEnds = true;
    WaitForSingleObject(watch, INFINITE);
    CloseHandle(watch);
    watch = nullptr;
}

DWORD WINAPI JackDriver::WatchEntry(void* self) {
    static_cast<JackDriver*>(self)->Watch();
    return 0;
}

void JackDriver::Watch() {
    // A client that is open and well but changed its period or rate needs only the reset.
    while (!watchEnds.load()) {
        if (client.IsOpen() && !client.ServerGone()) {
            driver->RequestReset();
            return;
        }
        std::string reason;
        client.Close();
        if (!client.Open(&reason)) {
            Sleep(kServerPollMilliseconds);
        }
    }
}
