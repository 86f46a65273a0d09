#pragma once
// The engine's state, in one object: the record of what the driver reported (EngineState), the
// block's memory and routing, the plug-in, the gate, the reset request, the fault record and what
// the set-up keeps between the engine's operations. The GUI thread writes it in EngineOpen, before
// streaming starts, and again in EngineReset while the driver is stopped (what the driver
// reports, the engine's driver thread writes while the GUI thread waits for it), and releases
// what it holds in EngineClose, after the driver has stopped; in between the driver's thread only
// reads it, apart from what is its own: the contents of sampleBlock and of outputFifo, and the
// counts and flags that it writes (each one says so below).

#include <windows.h>

#include "asio/AsioTypes.h"
#include "winamp/WinampDsp.h"
#include "BlockRouting.h"
#include "OutputFifo.h"
#include "engine/jail/PluginFaults.h"
#include "engine/jail/PluginGuard.h"
#include "PluginGate.h"
#include "SampleRate.h"
#include "SlowBlocks.h"
#include "Engine.h"

#include <atomic>

#include "DriverThread.h"

// A driver's request to be set up again, on its way from the thread it comes on (often the
// driver's, inside a block) to the GUI thread, which carries it out. The request is posted to
// the owner window; a request that comes while one is already on its way adds nothing.
struct ResetRequest {
    std::atomic<int> pending;  // 1 from a request until the reset that serves it begins
    HWND window;               // written by the GUI thread before the driver gets the callbacks
    UINT message;
};

// Thread: any (the driver's, inside a block, too). Real time: yes (no lock, no allocation; one
// atomic exchange, and the one system call, a PostMessage, for the first request only).
inline void RequestReset(ResetRequest* request) {
    if (request->pending.exchange(1) == 0 && request->window != nullptr) {
        PostMessageW(request->window, request->message, 0, 0);
    }
}

// Thread: GUI, in the reset, once the driver has stopped. Real time: no. Requests from here on
// want another.
inline void ClearResetRequest(ResetRequest* request) {
    request->pending.store(0);
}

// At most this many input and this many output buffers are created.
const long kMaxChannelsPerDirection = 32;

struct EngineState {
    ASIODriverInfo driverInfo;
    long inputChannelCount;
    long outputChannelCount;
    long minSize;
    long maxSize;
    long preferredSize;  // frames of every block, driver buffer and plug-in call
    long granularity;
    // The rate the driver runs at, as getSampleRate answered after the engine asked for 44100 Hz
    // (44100 when it accepted that and cannot say; 0 and sampleRateKnown false when it refused
    // and cannot say), and the output time each frame adds at it, 0 for an unusable rate
    // (SampleRate.h).
    double sampleRate;
    bool sampleRateKnown;
    long long timeUnitsPerFrame;
    bool outputReadySupported;
    long inputLatency;
    long outputLatency;
    long inputBufferCount;   // 0 to kMaxChannelsPerDirection, whatever the driver reports
    long outputBufferCount;
    // Inputs from channel 0 upward, then directly behind them the outputs from channel 0 upward.
    ASIOBufferInfo bufferInfos[2 * kMaxChannelsPerDirection];
    // The driver's description of the channel behind the bufferInfos entry of the same index.
    ASIOChannelInfo channelInfos[2 * kMaxChannelsPerDirection];
    // The driver accepted the buffers that CreateChannelBuffers asked for.
    bool buffersCreated;
};

struct Engine {
    // What the driver reported at set-up, and the buffers it created.
    EngineState engineState;

    // The interleaved 16-bit stereo block handed to the plug-in: frame i is element 2i (left)
    // and 2i + 1 (right). Allocated with room for a plug-in that writes or reads past the frames
    // it is given (see BlockFrameCapacity); every block overwrites the first preferredSize frames.
    short* sampleBlock;
    // The plug-in's effect module (the record belongs to the plug-in); null when none was loaded
    // or its Init refused: the block then passes through unchanged. It stays set after the
    // plug-in faulted: see PluginActive.
    winampDSPModule* dspModule;
    // The loaded plug-in library; null when loading failed.
    HMODULE pluginLibrary;
    // The driver receives its address with ASIOCreateBuffers, so the engine lives as long as the
    // process.
    ASIOCallbacks callbackTable;
    // Which buffers feed and receive the block and how their samples convert, settled at set-up.
    BlockRouting blockRouting;
    // The plug-in's frames on their way to the outputs; its storage is allocated with sampleBlock
    // (BlockMemory.h). The only engine state that carries over from one block to the next.
    OutputFifo outputFifo;

    // Closed by the GUI thread just before it stops the driver; see PluginGate.h.
    PluginGate pluginGate;
    // The audio that blocks have carried since EngineStart, in kStreamTimeUnitsPerSecond
    // (SampleRate.h), each block at the rate it ran at; written by the driver's thread only.
    std::atomic<long long> streamedTime;
    // The rate the plug-in is told, in whole hertz (engineState.sampleRate rounded); 0 while
    // there is none. Written by the GUI thread with the driver stopped, read by the block path
    // and by a driver's sampleRateDidChange on any thread.
    std::atomic<int> pluginRate;
    // The driver's request to be set up again, posted to the owner window.
    ResetRequest resetRequest;

    // The plug-in's first fault: once it is recorded, nothing calls the plug-in again. Written by
    // the thread whose call faulted, read by both threads without a lock.
    PluginFaultRecord pluginFaults;
    // Blocks whose plug-in call took longer than the block period; the driver's thread counts
    // them.
    SlowBlockCounter slowBlocks;
    // The window EngineOpen was given: the engine's notices are posted to it.
    HWND noticeWindow;
    // The floating-point state the plug-in left at the end of its last call, kept for its next
    // one: on the driver's thread (ModifySamples) and on the GUI thread (every other call), each
    // the thread's own. Each written only by the guard on its thread.
    PluginFpuState blockFpuState;
    PluginFpuState windowFpuState;

    // What EngineOpen found when it loaded the plug-in, and how the driver was set up last.
    PluginStatus pluginStatus;
    DriverStatus driverStatus;
    // Set while the driver runs the callbacks that the engine started. Written by the GUI thread;
    // read by it, and by whatever thread a plug-in asks from whether audio plays.
    std::atomic<bool> streaming;
    // The driver was loaded and its init succeeded: there is a driver to set up and reset.
    bool driverInitialised;
    // EngineStart has run, so a reset starts the driver again; EngineClose has run, so nothing
    // may touch the driver any more.
    bool started;
    bool closed;
    // The thread that makes every call into the driver but the block path's (DriverThread.h),
    // and what its steps answer: the GUI thread reads them only after a step has returned in
    // time, since a step given up may still write them later.
    DriverThread driverThread;
    bool driverLoaded;
    ASIOError stepResult;
    // What the last close left behind (EngineExitCode).
    int exitCode;
};

// The engine that the driver's callbacks serve, since they carry no user data: set by EngineOpen
// before the driver gets them, and kept until the process ends (a driver left inside its stop may
// still call them). The engine's tests and benchmarks reach the engine through it too.
extern Engine* callbackEngine;

// Whether the plug-in may be called: a module was loaded, its Init did not refuse (either leaves
// dspModule null) and no call into it has faulted. The one test of whether it is switched off.
inline bool PluginActive(const Engine& engine) {
    return engine.dspModule != nullptr && !PluginHasFaulted(&engine.pluginFaults);
}

// Thread: any. Real time: yes (no lock, no allocation, no system call). streamedTime in
// milliseconds.
inline long long StreamedMilliseconds(const Engine& engine) {
    return engine.streamedTime.load(std::memory_order_relaxed) /
           (kStreamTimeUnitsPerSecond / 1000);
}

// Thread: any. Real time: yes (no lock, no allocation; one posted message for the first fault).
// Records the fault if it is the plug-in's first, which switches it off, and tells the window
// given to EngineOpen with kEnginePluginFaultMessage. Answers whether it was the first.
bool ReportPluginFault(Engine& engine, const PluginFault& fault);

// Frames that sampleBlock has room for: twice the block, and never fewer than the 1152 frames
// that a plug-in written for 576-frame blocks may touch. A size too large for a long gives
// LONG_MAX, which no allocation fits.
long BlockFrameCapacity(long preferredSize);
