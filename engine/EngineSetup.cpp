#include "Engine.h"

#include <string>

#include "BlockMemory.h"
#include "BlockProcessing.h"
#include "EngineSetup.h"
#include "asio/AsioHost.h"

namespace {

PluginStatus pluginStatus;
// Set while the driver runs the callbacks that the engine started; GUI thread only.
bool streaming = false;

// Every path that stops the driver goes through here, so that no block is inside the plug-in
// while this thread waits inside the driver.
void StopStreaming() {
    streaming = false;
    GateCloseAndDrain(&pluginGate);
    ASIOStop();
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

// Each step runs only when the one before it gave something to work with; what was obtained
// stays in pluginLibrary and dspModule for EngineClose to release.
void LoadPlugin(const std::wstring& path, HWND ownerWindow) {
    RecordPluginPath(path);
    pluginLibrary = LoadLibraryW(path.c_str());
    if (pluginLibrary == nullptr) {
        RecordPluginStatus(PluginFileMissing, GetLastError());
        return;
    }
    FARPROC address = GetProcAddress(pluginLibrary, "winampDSPGetHeader2");
    if (address == nullptr) {
        RecordPluginStatus(PluginNoExport, GetLastError());
        return;
    }
    winampDSPGetHeaderType getHeader =
        reinterpret_cast<winampDSPGetHeaderType>(reinterpret_cast<void (*)()>(address));
    winampDSPHeader* header = getHeader();
    if (header == nullptr) {
        RecordPluginStatus(PluginNoHeader, 0);
        return;
    }
    dspModule = header->getModule != nullptr ? header->getModule(0) : nullptr;
    if (dspModule == nullptr) {
        RecordPluginStatus(PluginNoModule, 0);
        return;
    }
    dspModule->hwndParent = ownerWindow;
    dspModule->hDllInstance = pluginLibrary;
    pluginStatus.initAnswer = dspModule->Init(dspModule);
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
    ASIOGetChannels(&state.inputChannelCount, &state.outputChannelCount);
    ASIOGetBufferSize(&state.minSize, &state.maxSize, &state.preferredSize, &state.granularity);
    ASIOSetSampleRate(44100.0);
    state.outputReadySupported = ASIOOutputReady() == ASE_OK;
}

ASIOError CreateChannelBuffers(EngineState& state) {
    state.inputBufferCount = state.inputChannelCount < kMaxChannelsPerDirection
                                 ? state.inputChannelCount
                                 : kMaxChannelsPerDirection;
    for (long i = 0; i < state.inputBufferCount; ++i) {
        ASIOBufferInfo& info = state.bufferInfos[i];
        info.isInput = ASIOTrue;
        info.channelNum = i;
        info.buffers[0] = info.buffers[1] = nullptr;
    }
    state.outputBufferCount = state.outputChannelCount < kMaxChannelsPerDirection
                                  ? state.outputChannelCount
                                  : kMaxChannelsPerDirection;
    for (long i = 0; i < state.outputBufferCount; ++i) {
        ASIOBufferInfo& info = state.bufferInfos[state.inputBufferCount + i];
        info.isInput = ASIOFalse;
        info.channelNum = i;
        info.buffers[0] = info.buffers[1] = nullptr;
    }
    // A driver reporting a negative count gets no buffers rather than a negative total.
    const long total = (state.inputBufferCount > 0 ? state.inputBufferCount : 0) +
                       (state.outputBufferCount > 0 ? state.outputBufferCount : 0);
    ASIOError result =
        ASIOCreateBuffers(state.bufferInfos, total, state.preferredSize, &callbackTable);
    if (result != ASE_OK) {
        PrepareBlockRouting(state, false, 0, &blockRouting);
        return result;
    }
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

void EngineOpen(const wchar_t* applicationDirectory, HWND ownerWindow) {
    // Every open starts from the zero state of program start.
    engineState = EngineState();
    sampleBlock = nullptr;
    FifoAttach(&outputFifo, nullptr, 0);
    outputFifo.droppedFrames.store(0, std::memory_order_relaxed);
    dspModule = nullptr;
    pluginLibrary = nullptr;
    RouteNothing(&blockRouting);
    pluginStatus = PluginStatus();
    GateOpen(&pluginGate);
    pluginGate.inside.store(0);
    streamedFrames.store(0);
    streaming = false;

    std::wstring path = applicationDirectory != nullptr ? applicationDirectory : L"";
    path += L"\\dsp_dee.dll";
    LoadPlugin(path, ownerWindow);

    char driverName[] = "ASIO4ALL v2";
    loadAsioDriver(driverName);
    ASIOInit(&engineState.driverInfo);
    ReadDriverLimits(engineState);

    AllocateBlockMemory(engineState.preferredSize);

    callbackTable.bufferSwitch = OnBufferSwitch;
    callbackTable.sampleRateDidChange = OnSampleRateChange;
    callbackTable.asioMessage = OnDriverMessage;
    callbackTable.bufferSwitchTimeInfo = OnBufferSwitchTimeInfo;

    CreateChannelBuffers(engineState);
}

void EngineStart() {
    GateOpen(&pluginGate);
    // A plug-in asking from the first block, which may run inside start, hears that audio plays.
    streaming = true;
    if (ASIOStart() != ASE_OK) {
        streaming = false;
    }
}

void EngineShowPluginConfig() {
    if (dspModule != nullptr) {
        dspModule->Config(dspModule);
    }
}

void EngineClose(PluginQuitListener* listener) {
    StopStreaming();
    ASIODisposeBuffers();
    ASIOExit();
    if (asioDrivers != nullptr) {
        asioDrivers->removeCurrentDriver();
    }
    if (dspModule != nullptr) {
        dspModule->Quit(dspModule);
    }
    if (listener != nullptr) {
        listener->OnPluginQuit();
    }
    if (pluginLibrary != nullptr) {
        FreeLibrary(pluginLibrary);
    }
    FreeBlockMemory();
}

const PluginStatus& EngineGetPluginStatus() {
    return pluginStatus;
}

long long EngineGetDroppedFrames() {
    return outputFifo.droppedFrames.load(std::memory_order_relaxed);
}

bool EngineIsStreaming() {
    return streaming;
}

long long EngineStreamedMilliseconds() {
    return streamedFrames.load(std::memory_order_relaxed) * 1000 / 44100;
}
