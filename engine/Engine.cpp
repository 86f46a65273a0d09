#include "Engine.h"

#include <atomic>
#include <string>

#include "BlockMemory.h"
#include "BlockProcessing.h"
#include "BlockSize.h"
#include "EngineState.h"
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

// The engine: its one object. The driver's callbacks reach it through callbackEngine.
Engine engine;

// Once the stuck block has returned, nothing waits for the driver's thread, even before the
// watchdog lifts its verdict.
bool BlockIsStuck() {
    return WatchdogStuckCall() == PluginCallModifySamples && engine.pluginGate.inside.load() != 0;
}

// Every path that stops the driver first closes the gate and waits for a block inside the
// plug-in, so that none is inside while the driver is told to stop. False when a block is stuck
// inside the plug-in: the driver's stop would wait for that block's thread.
bool DrainBlocks() {
    engine.streaming = false;
    return GateCloseAndDrain(&engine.pluginGate, BlockIsStuck) && !BlockIsStuck();
}

void CreateDriver() {
    char name[sizeof(kDriverRegisteredName)];
    CopyAsioText(name, kDriverRegisteredName, sizeof(name));
    engine.driverLoaded = loadAsioDriver(name);
}

void InitDriver() {
    engine.stepResult = ASIOInit(&engine.engineState.driverInfo);
}

void ReadDriverLimits(EngineState& state);
ASIOError CreateChannelBuffers(EngineState& state);

void QueryDriver() {
    ReadDriverLimits(engine.engineState);
}

void CreateBuffers() {
    engine.stepResult = CreateChannelBuffers(engine.engineState);
}

void StartDriver() {
    engine.stepResult = ASIOStart();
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
    engine.driverStatus.problem = problem;
    engine.driverStatus.error = error;
}

bool DriverAbandoned() {
    return engine.driverThread.AbandonedStep() != DriverStepNone;
}

// Runs one step on the driver's thread, bounded. A step that does not return in time leaves the
// driver abandoned: it is never called again (not even released), the user is told, and the
// close ends with kExitDriverStuck. Answers whether the step returned.
bool OnDriverThread(DriverStep step, void (*work)(), DWORD milliseconds = kDriverStepMilliseconds) {
    if (engine.driverThread.Run(step, work, milliseconds)) {
        return true;
    }
    if (engine.driverStatus.problem != DriverNotReturning) {
        ASIOAbandonDriver();
        engine.driverStatus.stuckStep = engine.driverThread.AbandonedStep();
        engine.driverStatus.stuckMilliseconds = milliseconds;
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
    if (!DrainBlocks()) {
        engine.exitCode = kExitPluginStuck;
        return false;
    }
    if (DriverAbandoned()) {
        engine.exitCode = kExitDriverStuck;
        return false;
    }
    const ULONGLONG end = GetTickCount64() + kDriverTeardownMilliseconds;
    const bool returned = OnDriverThread(DriverStepStop, StopDriver, TeardownBound(end)) &&
                          OnDriverThread(DriverStepDisposeBuffers, DisposeDriverBuffers,
                                         TeardownBound(end)) &&
                          OnDriverThread(DriverStepRelease, ReleaseDriver, TeardownBound(end));
    if (!returned) {
        engine.exitCode = kExitDriverStuck;
    }
    return returned;
}

// Loads and initialises the driver on its thread; what failed goes into driverStatus.
void OpenDriver() {
    if (!engine.driverThread.Start()) {
        engine.driverStatus.stuckStep = DriverStepCreate;
        engine.driverStatus.stuckMilliseconds = kDriverStepMilliseconds;
        RecordDriverProblem(DriverNotReturning, ASE_OK);
        return;
    }
    if (!OnDriverThread(DriverStepCreate, CreateDriver)) {
        return;
    }
    if (!engine.driverLoaded) {
        const bool installed = asioDrivers != nullptr &&
                               asioDrivers->lastLoadResult() == AsioDriverNotCreated;
        engine.driverStatus.createError =
            asioDrivers != nullptr ? asioDrivers->lastCreateError() : S_OK;
        RecordDriverProblem(installed ? DriverNotCreated : DriverNotInstalled, ASE_NotPresent);
        // A driver that could not be created still had its init asked, as the host library's
        // callers do; it answers without one.
        OnDriverThread(DriverStepInit, InitDriver);
        return;
    }
    if (!OnDriverThread(DriverStepInit, InitDriver)) {
        return;
    }
    if (engine.stepResult != ASE_OK) {
        CopyAsioText(engine.driverStatus.errorMessage, engine.engineState.driverInfo.errorMessage,
                     sizeof(engine.driverStatus.errorMessage));
        RecordDriverProblem(DriverInitFailed, engine.stepResult);
        return;
    }
    engine.driverInitialised = true;
}

// Reads channel counts and buffer sizes, asks for 44100 Hz and reads back the rate the driver runs
// at, and probes for outputReady. The first step of the driver's set-up, in EngineOpen and again
// in EngineReset, with the driver stopped.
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

// A count below 0 counts as 0; one above what the engine asks for changes nothing.
long BufferCount(long channels) {
    return channels < 0 ? 0 : channels > kMaxChannelsPerDirection ? kMaxChannelsPerDirection
                                                                  : channels;
}

// Creates buffers for every reported channel up to kMaxChannelsPerDirection per direction, asks
// for each channel's description and the latencies, and settles blockRouting from what was
// created and described. Answers the ASIOError of the last ASIO call that it made. The second
// step of the set-up, after the block is made.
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
        ASIOCreateBuffers(state.bufferInfos, total, state.preferredSize, &engine.callbackTable);
    if (result != ASE_OK) {
        PrepareBlockRouting(state, false, 0, &engine.blockRouting);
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
            PrepareBlockRouting(state, true, i, &engine.blockRouting);
            return result;
        }
    }
    PrepareBlockRouting(state, true, total, &engine.blockRouting);
    return ASIOGetLatencies(&state.inputLatency, &state.outputLatency);
}

// Reads the limits, makes the block for the size chosen from them and creates the buffers, with
// the driver stopped and without buffers. Answers whether streaming can start; otherwise
// driverStatus says what failed, and no block path can run: without buffers the driver calls
// no callback.
bool PrepareStreaming() {
    if (!OnDriverThread(DriverStepQuery, QueryDriver)) {
        return false;
    }
    engine.driverStatus.minSize = engine.engineState.minSize;
    engine.driverStatus.maxSize = engine.engineState.maxSize;
    engine.driverStatus.preferredSize = engine.engineState.preferredSize;
    engine.driverStatus.sampleRate = engine.engineState.sampleRate;
    engine.driverStatus.sampleRateKnown = engine.engineState.sampleRateKnown;
    const EngineState& state = engine.engineState;
    const long frames = ChooseBlockFrames(state.minSize, state.maxSize, state.preferredSize);
    engine.driverStatus.blockFrames = frames;
    engine.engineState.preferredSize = frames;
    // An unusable rate leaves everything that depends on it at 0: nothing streams.
    const double rate = engine.engineState.sampleRate;
    engine.engineState.timeUnitsPerFrame = StreamTimeUnitsPerFrame(rate);
    engine.pluginRate.store(PluginSampleRate(rate));
    SetBlockPeriod(&engine.slowBlocks, frames, SampleRateUsable(rate) ? rate : 0);
    if (frames == 0) {
        RecordDriverProblem(DriverBlockSizeUnusable, ASE_OK);
        return false;
    }
    if (!SampleRateUsable(rate)) {
        RecordDriverProblem(DriverSampleRateUnusable, ASE_OK);
        return false;
    }
    if (!AllocateBlockMemory(engine, frames)) {
        engine.engineState.preferredSize = 0;
        RecordDriverProblem(DriverBlockNotAllocated, ASE_NoMemory);
        return false;
    }
    if (!OnDriverThread(DriverStepCreateBuffers, CreateBuffers)) {
        return false;
    }
    if (!engine.engineState.buffersCreated) {
        RecordDriverProblem(DriverBuffersRefused, engine.stepResult);
        return false;
    }
    return true;
}

void StartStreaming() {
    GateOpen(&engine.pluginGate);
    // A plug-in asking from the first block, which may run inside start, hears that audio plays.
    engine.streaming = true;
    if (!OnDriverThread(DriverStepStart, StartDriver)) {
        engine.streaming = false;
        return;
    }
    if (engine.stepResult != ASE_OK) {
        engine.streaming = false;
        RecordDriverProblem(DriverStartRefused, engine.stepResult);
    }
}

void RecordPluginStatus(PluginLoadResult result, DWORD systemError) {
    engine.pluginStatus.result = result;
    engine.pluginStatus.systemError = systemError;
}

void RecordPluginPath(const std::wstring& path) {
    size_t length = path.size() < size_t(kPluginPathCapacity - 1) ? path.size()
                                                                   : size_t(kPluginPathCapacity - 1);
    path.copy(engine.pluginStatus.path, length);
    engine.pluginStatus.path[length] = L'\0';
}

// Code of the plug-in on a thread of its own faulted, or asked to end the process.
class OwnThreadFaults : public PluginThreadFaultListener {
public:
    void OnPluginThreadFault(const PluginFault& fault) override {
        ReportPluginFault(engine, fault);
    }
};
OwnThreadFaults threadFaults;

// A plug-in that faulted while it was loaded counts as one that could not be loaded; its library
// stays loaded all the same (see EngineClose).
void RecordLoadFault(const PluginFault& fault) {
    RecordPluginFault(&engine.pluginFaults, fault, StreamedMilliseconds(engine));
    RecordPluginStatus(PluginFaulted, 0);
    engine.pluginStatus.fault = fault;
}

// Each step runs only when the one before it gave something to work with; what was obtained
// stays in pluginLibrary and dspModule for EngineClose to release.
void LoadPlugin(const std::wstring& path, HWND ownerWindow) {
    RecordPluginPath(path);
    engine.pluginLibrary = LoadLibraryW(path.c_str());
    if (engine.pluginLibrary == nullptr) {
        RecordPluginStatus(PluginFileMissing, GetLastError());
        return;
    }
    TrapProcessExits(engine.pluginLibrary, GetCurrentThreadId(), &threadFaults);
    WatchPluginThreadCrashes(engine.pluginLibrary, GetCurrentThreadId(), &threadFaults);
    WatchWindowThread(engine.pluginLibrary, &threadFaults);
    RedirectPluginThreadStarts(engine.pluginLibrary, &threadFaults);
    FARPROC address = GetProcAddress(engine.pluginLibrary, "winampDSPGetHeader2");
    if (address == nullptr) {
        RecordPluginStatus(PluginNoExport, GetLastError());
        return;
    }
    winampDSPGetHeaderType getHeader =
        reinterpret_cast<winampDSPGetHeaderType>(reinterpret_cast<void (*)()>(address));
    PluginFault fault;
    winampDSPHeader* header = nullptr;
    WatchdogEnter(PluginCallGetHeader);
    const bool gotHeader = GuardedGetHeader(getHeader, &header, &engine.windowFpuState, &fault);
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
    const bool gotModule =
        GuardedGetModule(header, 0, &engine.dspModule, &engine.windowFpuState, &fault);
    WatchdogLeave();
    if (!gotModule) {
        RecordLoadFault(fault);
        return;
    }
    if (engine.dspModule == nullptr) {
        RecordPluginStatus(PluginNoModule, 0);
        return;
    }
    WatchdogEnter(PluginCallInit);
    const bool initialised = GuardedInit(engine.dspModule, ownerWindow, engine.pluginLibrary,
                                         &engine.pluginStatus.initAnswer, &engine.windowFpuState,
                                         &fault);
    WatchdogLeave();
    if (!initialised) {
        RecordLoadFault(fault);
        return;
    }
    // A module that cannot run is not used at all: no block, no Config and no Quit, since Quit
    // is the counterpart of an Init that succeeded. Its library stays loaded until EngineClose.
    if (engine.pluginStatus.initAnswer != 0) {
        engine.dspModule = nullptr;
        RecordPluginStatus(PluginInitRefused, 0);
        return;
    }
    RecordPluginStatus(PluginLoaded, 0);
}

}  // namespace

void EngineOpen(const wchar_t* applicationDirectory, HWND ownerWindow,
                PluginHangListener* hangListener) {
    // The driver gets the callbacks below; they carry no user data.
    callbackEngine = &engine;
    // Every open starts from the zero state of program start.
    engine.engineState = EngineState();
    engine.sampleBlock = nullptr;
    FifoAttach(&engine.outputFifo, nullptr, 0);
    engine.outputFifo.droppedFrames.store(0, std::memory_order_relaxed);
    engine.dspModule = nullptr;
    engine.pluginLibrary = nullptr;
    RouteNothing(&engine.blockRouting);
    engine.pluginStatus = PluginStatus();
    engine.driverStatus = DriverStatus();
    GateOpen(&engine.pluginGate);
    engine.pluginGate.inside.store(0);
    engine.streamedTime.store(0);
    engine.pluginRate.store(0);
    engine.streaming = false;
    engine.driverInitialised = false;
    engine.started = false;
    engine.closed = false;
    engine.exitCode = 0;
    engine.resetRequest.window = ownerWindow;
    engine.resetRequest.message = EngineResetMessage();
    ClearResetRequest(&engine.resetRequest);
    ClearPluginFaults(&engine.pluginFaults);
    ClearSlowBlocks(&engine.slowBlocks);
    engine.blockFpuState = PluginFpuState();
    engine.windowFpuState = PluginFpuState();
    engine.noticeWindow = ownerWindow;
    WatchdogStart(engine, ownerWindow, hangListener);
    ApplyWindowThreadRules();

    std::wstring path = applicationDirectory != nullptr ? applicationDirectory : L"";
    path += L"\\";
    path += kPluginFileName;
    LoadPlugin(path, ownerWindow);

    engine.callbackTable.bufferSwitch = OnBufferSwitch;
    engine.callbackTable.sampleRateDidChange = OnSampleRateChange;
    engine.callbackTable.asioMessage = OnDriverMessage;
    engine.callbackTable.bufferSwitchTimeInfo = OnBufferSwitchTimeInfo;

    OpenDriver();
    if (engine.driverInitialised) {
        PrepareStreaming();
    }
}

void EngineStart() {
    engine.started = true;
    if (engine.driverInitialised && engine.driverStatus.problem == DriverReady) {
        StartStreaming();
    }
}

void EngineReset() {
    if (!engine.driverInitialised || engine.closed || DriverAbandoned() || !DrainBlocks()) {
        return;
    }
    // A step that does not return is told as a reset that could not be done.
    engine.driverStatus.afterReset = true;
    if (!OnDriverThread(DriverStepStop, StopDriver) ||
        !OnDriverThread(DriverStepDisposeBuffers, DisposeDriverBuffers)) {
        return;
    }
    FreeBlockMemory(engine);
    RouteNothing(&engine.blockRouting);
    engine.engineState.buffersCreated = false;
    ClearResetRequest(&engine.resetRequest);
    ++engine.driverStatus.resets;
    engine.driverStatus.afterReset = true;
    RecordDriverProblem(DriverReady, ASE_OK);
    if (PrepareStreaming() && engine.started) {
        StartStreaming();
    }
}

UINT EngineResetMessage() {
    return RegisterWindowMessageW(L"Kelvan engine: the driver asks for a reset");
}

void EngineShowPluginConfig() {
    if (!PluginActive(engine)) {
        return;
    }
    // A Config that faults inside its modal loop never re-enables the window that its dialog
    // disabled: the window gets back the state it had.
    const BOOL ownerEnabled = IsWindowEnabled(engine.noticeWindow);
    PluginFault fault;
    WatchdogEnter(PluginCallConfig);
    const bool returned = GuardedConfig(engine.dspModule, &engine.windowFpuState, &fault);
    WatchdogLeave();
    if (returned) {
        return;
    }
    EnableWindow(engine.noticeWindow, ownerEnabled);
    ReportPluginFault(engine, fault);
}

void EngineClose(PluginQuitListener* listener) {
    engine.closed = true;
    const bool driverDone = TearDownDriver();
    engine.driverThread.Stop();
    if (PluginActive(engine)) {
        PluginFault fault;
        WatchdogEnter(PluginCallQuit);
        const bool returned = GuardedQuit(engine.dspModule, &engine.windowFpuState, &fault);
        WatchdogLeave();
        if (!returned) {
            RecordPluginFault(&engine.pluginFaults, fault, StreamedMilliseconds(engine));
        }
    }
    if (listener != nullptr) {
        listener->OnPluginQuit();
    }
    // A plug-in that faulted may have left threads, hooks or subclassed windows behind that still
    // reach its code: its library stays loaded until the process ends.
    // No message may reach its code once it is gone: its windows go first, and when one of them
    // cannot (another thread's), the library stays.
    if (engine.pluginLibrary != nullptr && !PluginHasFaulted(&engine.pluginFaults) &&
        DestroyPluginWindows(RangeOfModule(engine.pluginLibrary))) {
        WatchPluginThreadCrashes(nullptr, 0, nullptr);
        WatchWindowThread(nullptr, nullptr);
        FreeLibrary(engine.pluginLibrary);
    }
    // A driver left inside its stop may still call the block path, which reads the block.
    if (driverDone) {
        FreeBlockMemory(engine);
    }
    // A request that came during the close is void; it must not reach a later open.
    MSG request;
    const ResetRequest& resetRequest = engine.resetRequest;
    while (resetRequest.window != nullptr &&
           PeekMessageW(&request, resetRequest.window, resetRequest.message, resetRequest.message,
                        PM_REMOVE)) {
    }
    WatchdogStop();
}

int EngineExitCode() {
    return engine.exitCode;
}

const PluginStatus& EngineGetPluginStatus() {
    return engine.pluginStatus;
}

const DriverStatus& EngineGetDriverStatus() {
    return engine.driverStatus;
}

long long EngineGetDroppedFrames() {
    return engine.outputFifo.droppedFrames.load(std::memory_order_relaxed);
}

bool EngineIsStreaming() {
    return engine.streaming;
}

long long EngineStreamedMilliseconds() {
    return StreamedMilliseconds(engine);
}

PluginFault EngineGetPluginFault() {
    PluginFault none = PluginFault();
    return PluginHasFaulted(&engine.pluginFaults) ? engine.pluginFaults.fault : none;
}

long EngineGetSlowBlockCount() {
    return engine.slowBlocks.slowBlocks.load(std::memory_order_relaxed);
}

double EngineGetBlockPeriodMicroseconds() {
    return engine.slowBlocks.periodMicroseconds;
}
