#include "Engine.h"

#include <atomic>
#include <string>

#include "BlockMemory.h"
#include "BlockProcessing.h"
#include "BlockSize.h"
#include "EngineSetup.h"
#include "DriverThread.h"
#include "engine/jail/PluginCalls.h"
#include "engine/jail/PluginEvents.h"
#include "engine/jail/PluginThreadCrashes.h"
#include "engine/jail/PluginThreadStarts.h"
#include "engine/jail/PluginWatchdog.h"
#include "engine/jail/PluginWindowSweep.h"
#include "engine/jail/ProcessExitTraps.h"
#include "engine/jail/WindowThreadGuard.h"
#include "engine/jail/WindowThreadRules.h"
#include "SampleRate.h"
#include "asio/host/AsioHost.h"
#include "asio/AsioText.h"

namespace {

PluginStatus pluginStatus;
DriverStatus driverStatus;
// Set while the driver runs the callbacks that the engine started. Written by the GUI thread; read
// by it, and by whatever thread a plug-in asks from whether audio plays.
std::atomic<bool> streaming(false);
// The driver was loaded and its init succeeded: there is a driver to set up and reset.
bool driverInitialised = false;
// EngineStart has run, so a reset starts the driver again; EngineClose has run, so nothing may
// touch the driver any more.
bool started = false;
bool closed = false;
// What the last close left behind (EngineExitCode).
int exitCode = 0;

// Once the stuck block has returned, nothing waits for the driver's thread, even before the
// watchdog lifts its verdict.
bool BlockIsStuck() {
    return WatchdogStuckCall() == PluginCallModifySamples && pluginGate.inside.load() != 0;
}

// Every path that stops the driver first closes the gate and waits for a block inside the
// plug-in, so that none is inside while the driver is told to stop. False when a block is stuck
// inside the plug-in: the driver's stop would wait for that block's thread.
bool DrainBlocks() {
    streaming = false;
    return GateCloseAndDrain(&pluginGate, BlockIsStuck) && !BlockIsStuck();
}

// The thread that makes every call into the driver but the block path's (DriverThread.h).
DriverThread driverThread;

// What the steps on the driver's thread answer. The GUI thread reads it only after the step has
// returned in time: a step given up may still write it later.
bool driverLoaded = false;
ASIOError stepResult = ASE_OK;

void CreateDriver() {
    char name[sizeof(kDriverRegisteredName)];
    CopyAsioText(name, kDriverRegisteredName, sizeof(name));
    driverLoaded = loadAsioDriver(name);
}

void InitDriver() {
    stepResult = ASIOInit(&engineState.driverInfo);
}

void QueryDriver() {
    ReadDriverLimits(engineState);
}

void CreateBuffers() {
    stepResult = CreateChannelBuffers(engineState);
}

void StartDriver() {
    stepResult = ASIOStart();
}

void StopDriver() {
    ASIOStop();
}

void DisposeDriverBuffers() {
    ASIODisposeBuffers();
}

void ReleaseDriver() {
    ASIOExit();
    if (asioDrivers != nullptr) {
        asioDrivers->removeCurrentDriver();
    }
}

void RecordDriverProblem(DriverProblem problem, ASIOError error) {
    driverStatus.problem = problem;
    driverStatus.error = error;
}

bool DriverAbandoned() {
    return driverThread.AbandonedStep() != DriverStepNone;
}

// Runs one step on the driver's thread, bounded. A step that does not return in time leaves the
// driver abandoned: it is never called again (not even released), the user is told, and the
// close ends with kExitDriverStuck. Answers whether the step returned.
bool OnDriverThread(DriverStep step, void (*work)(), DWORD milliseconds = kDriverStepMilliseconds) {
    if (driverThread.Run(step, work, milliseconds)) {
        return true;
    }
    if (driverStatus.problem != DriverNotReturning) {
        ASIOAbandonDriver();
        driverStatus.stuckStep = driverThread.AbandonedStep();
        driverStatus.stuckMilliseconds = milliseconds;
        RecordDriverProblem(DriverNotReturning, ASE_OK);
    }
    return false;
}

// A step of the close gets its own bound or what is left of the close's, whichever is less.
DWORD TeardownBound(ULONGLONG end) {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = end > now ? end - now : 0;
    return left < kDriverStepMilliseconds ? static_cast<DWORD>(left) : kDriverStepMilliseconds;
}

// The close's steps that call into the driver, each bounded; once one has been abandoned the
// driver is not called again. Answers whether all returned.
bool TearDownDriver() {
    // Also with a driver abandoned at a reset or at the start: blocks it may still deliver must
    // not reach the plug-in, which quits next.
    const bool drained = DrainBlocks();
    if (!drained) {
        exitCode = kExitPluginStuck;
        return false;
    }
    if (DriverAbandoned()) {
        exitCode = kExitDriverStuck;
        return false;
    }
    const ULONGLONG end = GetTickCount64() + kDriverTeardownMilliseconds;
    const bool returned = OnDriverThread(DriverStepStop, StopDriver, TeardownBound(end)) &&
                          OnDriverThread(DriverStepDisposeBuffers, DisposeDriverBuffers,
                                         TeardownBound(end)) &&
                          OnDriverThread(DriverStepRelease, ReleaseDriver, TeardownBound(end));
    if (!returned) {
        exitCode = kExitDriverStuck;
    }
    return returned;
}

// Loads and initialises the driver on its thread; what failed goes into driverStatus.
void OpenDriver() {
    if (!driverThread.Start()) {
        driverStatus.stuckStep = DriverStepCreate;
        driverStatus.stuckMilliseconds = kDriverStepMilliseconds;
        RecordDriverProblem(DriverNotReturning, ASE_OK);
        return;
    }
    if (!OnDriverThread(DriverStepCreate, CreateDriver)) {
        return;
    }
    if (!driverLoaded) {
        const bool installed = asioDrivers != nullptr &&
                               asioDrivers->lastLoadResult() == AsioDriverNotCreated;
        driverStatus.createError = asioDrivers != nullptr ? asioDrivers->lastCreateError() : S_OK;
        RecordDriverProblem(installed ? DriverNotCreated : DriverNotInstalled, ASE_NotPresent);
        // A driver that could not be created still had its init asked, as the host library's
        // callers do; it answers without one.
        OnDriverThread(DriverStepInit, InitDriver);
        return;
    }
    if (!OnDriverThread(DriverStepInit, InitDriver)) {
        return;
    }
    if (stepResult != ASE_OK) {
        CopyAsioText(driverStatus.errorMessage, engineState.driverInfo.errorMessage,
                     sizeof(driverStatus.errorMessage));
        RecordDriverProblem(DriverInitFailed, stepResult);
        return;
    }
    driverInitialised = true;
}

// Reads the limits, makes the block for the size chosen from them and creates the buffers, with
// the driver stopped and without buffers. Answers whether streaming can start; otherwise
// driverStatus says what failed, and no block path can run: without buffers the driver calls
// no callback.
bool PrepareStreaming() {
    if (!OnDriverThread(DriverStepQuery, QueryDriver)) {
        return false;
    }
    driverStatus.minSize = engineState.minSize;
    driverStatus.maxSize = engineState.maxSize;
    driverStatus.preferredSize = engineState.preferredSize;
    driverStatus.sampleRate = engineState.sampleRate;
    driverStatus.sampleRateKnown = engineState.sampleRateKnown;
    const long frames =
        ChooseBlockFrames(engineState.minSize, engineState.maxSize, engineState.preferredSize);
    driverStatus.blockFrames = frames;
    engineState.preferredSize = frames;
    // An unusable rate leaves everything that depends on it at 0: nothing streams.
    const double rate = engineState.sampleRate;
    engineState.timeUnitsPerFrame = StreamTimeUnitsPerFrame(rate);
    pluginRate.store(PluginSampleRate(rate));
    SetBlockPeriod(&slowBlocks, frames, SampleRateUsable(rate) ? rate : 0);
    if (frames == 0) {
        RecordDriverProblem(DriverBlockSizeUnusable, ASE_OK);
        return false;
    }
    if (!SampleRateUsable(rate)) {
        RecordDriverProblem(DriverSampleRateUnusable, ASE_OK);
        return false;
    }
    if (!AllocateBlockMemory(frames)) {
        engineState.preferredSize = 0;
        RecordDriverProblem(DriverBlockNotAllocated, ASE_NoMemory);
        return false;
    }
    if (!OnDriverThread(DriverStepCreateBuffers, CreateBuffers)) {
        return false;
    }
    if (!engineState.buffersCreated) {
        RecordDriverProblem(DriverBuffersRefused, stepResult);
        return false;
    }
    return true;
}

void StartStreaming() {
    GateOpen(&pluginGate);
    // A plug-in asking from the first block, which may run inside start, hears that audio plays.
    streaming = true;
    if (!OnDriverThread(DriverStepStart, StartDriver)) {
        streaming = false;
        return;
    }
    if (stepResult != ASE_OK) {
        streaming = false;
        RecordDriverProblem(DriverStartRefused, stepResult);
    }
}

void RecordPluginStatus(PluginLoadResult result, DWORD systemError) {
    pluginStatus.result = result;
    pluginStatus.systemError = systemError;
}

void RecordPluginPath(const std::wstring& path) {
    size_t length = path.size() < size_t(kPluginPathCapacity - 1) ? path.size()
                                                                   : size_t(kPluginPathCapacity - 1);
    path.copy(pluginStatus.path, length);
    pluginStatus.path[length] = L'\0';
}

// Code of the plug-in on a thread of its own faulted, or asked to end the process.
class OwnThreadFaults : public PluginThreadFaultListener {
public:
    void OnPluginThreadFault(const PluginFault& fault) override {
        ReportPluginFault(fault);
    }
};
OwnThreadFaults threadFaults;

// A plug-in that faulted while it was loaded counts as one that could not be loaded; its library
// stays loaded all the same (see EngineClose).
void RecordLoadFault(const PluginFault& fault) {
    RecordPluginFault(&pluginFaults, fault, EngineStreamedMilliseconds());
    RecordPluginStatus(PluginFaulted, 0);
    pluginStatus.fault = fault;
}

// Each step runs only when the one before it gave something to work with; what was obtained
// stays in pluginLibrary and dspModule for EngineClose to release.
void LoadPlugin(const std::wstring& path, HWND ownerWindow) {
    RecordPluginPath(path);
    pluginLibrary = LoadLibraryW(path.c_str());
    if (pluginLibrary == nullptr) {
        RecordPluginStatus(PluginFileMissing, GetLastError());
        return;
    }
    TrapProcessExits(pluginLibrary, GetCurrentThreadId(), &threadFaults);
    WatchPluginThreadCrashes(pluginLibrary, GetCurrentThreadId(), &threadFaults);
    WatchWindowThread(pluginLibrary, &threadFaults);
    RedirectPluginThreadStarts(pluginLibrary, &threadFaults);
    FARPROC address = GetProcAddress(pluginLibrary, "winampDSPGetHeader2");
    if (address == nullptr) {
        RecordPluginStatus(PluginNoExport, GetLastError());
        return;
    }
    winampDSPGetHeaderType getHeader =
        reinterpret_cast<winampDSPGetHeaderType>(reinterpret_cast<void (*)()>(address));
    PluginFault fault;
    winampDSPHeader* header = nullptr;
    WatchdogEnter(PluginCallGetHeader);
    const bool gotHeader = GuardedGetHeader(getHeader, &header, &windowFpuState, &fault);
    WatchdogLeave();
    if (!gotHeader) {
        RecordLoadFault(fault);
        return;
    }
    if (header == nullptr) {
        RecordPluginStatus(PluginNoHeader, 0);
        return;
    }
    WatchdogEnter(PluginCallGetModule);
    const bool gotModule = GuardedGetModule(header, 0, &dspModule, &windowFpuState, &fault);
    WatchdogLeave();
    if (!gotModule) {
        RecordLoadFault(fault);
        return;
    }
    if (dspModule == nullptr) {
        RecordPluginStatus(PluginNoModule, 0);
        return;
    }
    WatchdogEnter(PluginCallInit);
    const bool initialised =
        GuardedInit(dspModule, ownerWindow, pluginLibrary, &pluginStatus.initAnswer,
                    &windowFpuState, &fault);
    WatchdogLeave();
    if (!initialised) {
        RecordLoadFault(fault);
        return;
    }
    // A module that cannot run is not used at all: no block, no Config and no Quit, since Quit
    // is the counterpart of an Init that succeeded. Its library stays loaded until EngineClose.
    if (pluginStatus.initAnswer != 0) {
        dspModule = nullptr;
        RecordPluginStatus(PluginInitRefused, 0);
        return;
    }
    RecordPluginStatus(PluginLoaded, 0);
}

}  // namespace

void ReadDriverLimits(EngineState& state) {
    // A call that fails without filling its outputs leaves them 0, not what an earlier set-up read.
    state.inputChannelCount = state.outputChannelCount = 0;
    ASIOGetChannels(&state.inputChannelCount, &state.outputChannelCount);
    state.minSize = state.maxSize = state.preferredSize = state.granularity = 0;
    ASIOGetBufferSize(&state.minSize, &state.maxSize, &state.preferredSize, &state.granularity);
    // A driver that cannot run at the rate asked stays at its own; one that accepted it may still
    // answer another when asked. A driver that cannot say runs at the rate it accepted.
    const ASIOError asked = ASIOSetSampleRate(kAskedSampleRate);
    ASIOSampleRate rate = 0;
    state.sampleRateKnown = ASIOGetSampleRate(&rate) == ASE_OK;
    if (!state.sampleRateKnown && asked == ASE_OK) {
        rate = kAskedSampleRate;
        state.sampleRateKnown = true;
    }
    state.sampleRate = state.sampleRateKnown ? rate : 0;
    state.outputReadySupported = ASIOOutputReady() == ASE_OK;
}

namespace {

// A count below 0 counts as 0; one above what the engine asks for changes nothing.
long BufferCount(long channels) {
    return channels < 0 ? 0 : channels > kMaxChannelsPerDirection ? kMaxChannelsPerDirection
                                                                  : channels;
}

}  // namespace

ASIOError CreateChannelBuffers(EngineState& state) {
    state.buffersCreated = false;
    state.inputBufferCount = BufferCount(state.inputChannelCount);
    for (long i = 0; i < state.inputBufferCount; ++i) {
        ASIOBufferInfo& info = state.bufferInfos[i];
        info.isInput = ASIOTrue;
        info.channelNum = i;
        info.buffers[0] = info.buffers[1] = nullptr;
    }
    state.outputBufferCount = BufferCount(state.outputChannelCount);
    for (long i = 0; i < state.outputBufferCount; ++i) {
        ASIOBufferInfo& info = state.bufferInfos[state.inputBufferCount + i];
        info.isInput = ASIOFalse;
        info.channelNum = i;
        info.buffers[0] = info.buffers[1] = nullptr;
    }
    const long total = state.inputBufferCount + state.outputBufferCount;
    ASIOError result =
        ASIOCreateBuffers(state.bufferInfos, total, state.preferredSize, &callbackTable);
    if (result != ASE_OK) {
        PrepareBlockRouting(state, false, 0, &blockRouting);
        return result;
    }
    state.buffersCreated = true;
    for (long i = 0; i < total; ++i) {
        ASIOChannelInfo& info = state.channelInfos[i];
        info.channel = state.bufferInfos[i].channelNum;
        info.isInput = state.bufferInfos[i].isInput;
        result = ASIOGetChannelInfo(&info);
        if (result != ASE_OK) {
            // Channels from this entry on keep the Int32LSB treatment.
            PrepareBlockRouting(state, true, i, &blockRouting);
            return result;
        }
    }
    PrepareBlockRouting(state, true, total, &blockRouting);
    return ASIOGetLatencies(&state.inputLatency, &state.outputLatency);
}

void EngineOpen(const wchar_t* applicationDirectory, HWND ownerWindow,
                PluginHangListener* hangListener) {
    // Every open starts from the zero state of program start.
    engineState = EngineState();
    sampleBlock = nullptr;
    FifoAttach(&outputFifo, nullptr, 0);
    outputFifo.droppedFrames.store(0, std::memory_order_relaxed);
    dspModule = nullptr;
    pluginLibrary = nullptr;
    RouteNothing(&blockRouting);
    pluginStatus = PluginStatus();
    driverStatus = DriverStatus();
    GateOpen(&pluginGate);
    pluginGate.inside.store(0);
    streamedTime.store(0);
    pluginRate.store(0);
    streaming = false;
    driverInitialised = false;
    started = false;
    closed = false;
    exitCode = 0;
    resetRequest.window = ownerWindow;
    resetRequest.message = EngineResetMessage();
    ClearResetRequest(&resetRequest);
    ClearPluginFaults(&pluginFaults);
    ClearSlowBlocks(&slowBlocks);
    blockFpuState = PluginFpuState();
    windowFpuState = PluginFpuState();
    noticeWindow = ownerWindow;
    WatchdogStart(ownerWindow, hangListener);
    ApplyWindowThreadRules();

    std::wstring path = applicationDirectory != nullptr ? applicationDirectory : L"";
    path += L"\\";
    path += kPluginFileName;
    LoadPlugin(path, ownerWindow);

    callbackTable.bufferSwitch = OnBufferSwitch;
    callbackTable.sampleRateDidChange = OnSampleRateChange;
    callbackTable.asioMessage = OnDriverMessage;
    callbackTable.bufferSwitchTimeInfo = OnBufferSwitchTimeInfo;

    OpenDriver();
    if (driverInitialised) {
        PrepareStreaming();
    }
}

void EngineStart() {
    started = true;
    if (driverInitialised && driverStatus.problem == DriverReady) {
        StartStreaming();
    }
}

void EngineReset() {
    if (!driverInitialised || closed || DriverAbandoned() || !DrainBlocks()) {
        return;
    }
    // A step that does not return is told as a reset that could not be done.
    driverStatus.afterReset = true;
    if (!OnDriverThread(DriverStepStop, StopDriver) ||
        !OnDriverThread(DriverStepDisposeBuffers, DisposeDriverBuffers)) {
        return;
    }
    FreeBlockMemory();
    RouteNothing(&blockRouting);
    engineState.buffersCreated = false;
    ClearResetRequest(&resetRequest);
    ++driverStatus.resets;
    driverStatus.afterReset = true;
    RecordDriverProblem(DriverReady, ASE_OK);
    if (PrepareStreaming() && started) {
        StartStreaming();
    }
}

UINT EngineResetMessage() {
    return RegisterWindowMessageW(L"Kelvan engine: the driver asks for a reset");
}

void EngineShowPluginConfig() {
    if (!PluginActive()) {
        return;
    }
    // A Config that faults inside its modal loop never re-enables the window that its dialog
    // disabled: the window gets back the state it had.
    const BOOL ownerEnabled = IsWindowEnabled(noticeWindow);
    PluginFault fault;
    WatchdogEnter(PluginCallConfig);
    const bool returned = GuardedConfig(dspModule, &windowFpuState, &fault);
    WatchdogLeave();
    if (returned) {
        return;
    }
    EnableWindow(noticeWindow, ownerEnabled);
    ReportPluginFault(fault);
}

void EngineClose(PluginQuitListener* listener) {
    closed = true;
    const bool driverDone = TearDownDriver();
    driverThread.Stop();
    if (PluginActive()) {
        PluginFault fault;
        WatchdogEnter(PluginCallQuit);
        const bool returned = GuardedQuit(dspModule, &windowFpuState, &fault);
        WatchdogLeave();
        if (!returned) {
            RecordPluginFault(&pluginFaults, fault, EngineStreamedMilliseconds());
        }
    }
    if (listener != nullptr) {
        listener->OnPluginQuit();
    }
    // A plug-in that faulted may have left threads, hooks or subclassed windows behind that still
    // reach its code: its library stays loaded until the process ends.
    // No message may reach its code once it is gone: its windows go first, and when one of them
    // cannot (another thread's), the library stays.
    if (pluginLibrary != nullptr && !PluginHasFaulted(&pluginFaults) &&
        DestroyPluginWindows(RangeOfModule(pluginLibrary))) {
        WatchPluginThreadCrashes(nullptr, 0, nullptr);
        WatchWindowThread(nullptr, nullptr);
        FreeLibrary(pluginLibrary);
    }
    // A driver left inside its stop may still call the block path, which reads the block.
    if (driverDone) {
        FreeBlockMemory();
    }
    // A request that came during the close is void; it must not reach a later open.
    MSG request;
    while (resetRequest.window != nullptr &&
           PeekMessageW(&request, resetRequest.window, resetRequest.message, resetRequest.message,
                        PM_REMOVE)) {
    }
    WatchdogStop();
}

int EngineExitCode() {
    return exitCode;
}

const PluginStatus& EngineGetPluginStatus() {
    return pluginStatus;
}

const DriverStatus& EngineGetDriverStatus() {
    return driverStatus;
}

long long EngineGetDroppedFrames() {
    return outputFifo.droppedFrames.load(std::memory_order_relaxed);
}

bool EngineIsStreaming() {
    return streaming;
}

long long EngineStreamedMilliseconds() {
    return streamedTime.load(std::memory_order_relaxed) / (kStreamTimeUnitsPerSecond / 1000);
}

PluginFault EngineGetPluginFault() {
    PluginFault none = PluginFault();
    return PluginHasFaulted(&pluginFaults) ? pluginFaults.fault : none;
}

long EngineGetSlowBlockCount() {
    return slowBlocks.slowBlocks.load(std::memory_order_relaxed);
}

double EngineGetBlockPeriodMicroseconds() {
    return slowBlocks.periodMicroseconds;
}
