#include "BlockProcessing.h"

#include <cstring>

#include "CycleClock.h"
#include "EngineState.h"
#include "OutputFifo.h"
#include "SampleRate.h"
#include "asio/HeldBackMessage.h"
#include "engine/jail/PluginCalls.h"
#include "asio/host/AsioHost.h"

namespace {

// Where set-up found no one-pass converter, two planar rows carry the channels; they live in the
// block's headroom, behind the interleaved frames. The plug-in may scribble there, but each
// block fills them afresh before reading them.
void ReadInputs(const BlockRouting& routing, int half, short* block, long frames) {
    if (routing.stereoReader != nullptr) {
        routing.stereoReader(routing.inputs[half][0], routing.inputs[half][1], block, frames);
        return;
    }
    short* left = block + 2 * frames;
    short* right = left + frames;
    routing.readers[0](routing.inputs[half][0], left, frames);
    routing.readers[1](routing.inputs[half][1], right, frames);
    InterleaveRows(left, right, block, frames);
}

// frames interleaved frames of source (the block itself or the FIFO's storage) to the outputs;
// the planar rows, where needed, are again the block's headroom.
void WriteOutputs(const BlockRouting& routing, int half, const short* source, short* block,
                  long frames) {
    if (routing.stereoWriter != nullptr) {
        routing.stereoWriter(source, routing.outputs[half][0], routing.outputs[half][1], frames);
        return;
    }
    short* left = block + 2 * frames;
    short* right = left + frames;
    DeinterleaveBlock(source, left, right, frames);
    routing.writers[0](left, routing.outputs[half][0], frames);
    routing.writers[1](right, routing.outputs[half][1], frames);
}

// The plug-in answers how many frames the block now holds. A negative answer gives nothing;
// an answer above twice the frames it was given (the most the interface lets it write) gives
// that most.
long GivenFrames(int answer, long frames) {
    const long long most = 2LL * frames;
    return answer < 0 ? 0 : static_cast<long>(answer > most ? most : answer);
}

// A block that begins while the driver is being stopped gets silence: the stream is ending (or
// making way for a reset), and the input, unprocessed, could be far louder than anything the
// plug-in lets through.
const short* Silence(Engine& engine, short* block, long frames) {
    FifoBypass(&engine.outputFifo);
    for (long i = 0; i < 2 * frames; ++i) {
        block[i] = 0;
    }
    return block;
}

// The plug-in's step of the block path, only while PluginActive(engine): lets the plug-in process
// frames interleaved stereo frames of block in place, at the rate the driver runs at
// (pluginRate), under the guard, and times the call with the time-stamp counter. Answers true
// with the plug-in's answer in *answer when it returned, false when it faulted: it is then
// switched off, the GUI thread is told by one posted message, and the block holds whatever the
// plug-in left half done. The only system calls are, once each, the posts of the fault and of a
// plug-in that keeps taking longer than the block period.
bool RunPluginOnBlock(Engine& engine, short* block, long frames, int* answer) {
    const unsigned long long start = CycleClockNow();
    PluginFault fault;
    const bool returned =
        GuardedModifySamples(engine.dspModule, block, static_cast<int>(frames),
                             engine.pluginRate.load(std::memory_order_relaxed), answer,
                             &engine.blockFpuState, &fault);
    const unsigned long long end = CycleClockNow();

    if (!returned) {
        ReportPluginFault(engine, fault);
        return false;
    }
    // Should the thread have moved to a core whose counter lags, the call counts as quick.
    SlowBlockCounter& slowBlocks = engine.slowBlocks;
    if (CountPluginCall(&slowBlocks, end > start ? end - start : 0) &&
        engine.noticeWindow != nullptr) {
        PostMessageW(engine.noticeWindow, kEngineSlowPluginMessage,
                     static_cast<WPARAM>(slowBlocks.slowBlocks.load(std::memory_order_relaxed)),
                     0);
    }
    return true;
}

// The input as it came, past the plug-in and the FIFO.
const short* Unprocessed(Engine& engine, short* block) {
    FifoBypass(&engine.outputFifo);
    return block;
}

// The plug-in processes the block in place; the FIFO takes what it gave and answers the frames
// for the outputs. The block in which the plug-in faults gets its input again, past the FIFO,
// rather than what the plug-in left half done: the audio goes on unprocessed from that block.
const short* RunPlugin(Engine& engine, int half, short* block, long frames) {
    int answer = 0;
    const bool returned = RunPluginOnBlock(engine, block, frames, &answer);
    GateLeave(&engine.pluginGate);
    if (!returned) {
        ReadInputs(engine.blockRouting, half, block, frames);
        FifoBypass(&engine.outputFifo);
        return block;
    }
    return FifoPass(&engine.outputFifo, block, GivenFrames(answer, frames), frames);
}

// Only this thread writes the time, so a plain load and store of the atomic suffice.
void CountFrames(Engine& engine, long frames) {
    std::atomic<long long>& streamedTime = engine.streamedTime;
    streamedTime.store(streamedTime.load(std::memory_order_relaxed) +
                           frames * engine.engineState.timeUnitsPerFrame,
                       std::memory_order_relaxed);
}

}  // namespace

void __cdecl OnBufferSwitch(long bufferIndex, ASIOBool directProcess) {
    ASIOTime timeInfo;
    std::memset(&timeInfo, 0, sizeof(timeInfo));
    if (ASIOGetSamplePosition(&timeInfo.timeInfo.samplePosition, &timeInfo.timeInfo.systemTime) ==
        ASE_OK) {
        timeInfo.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    }
    OnBufferSwitchTimeInfo(&timeInfo, bufferIndex, directProcess);
}

void __cdecl OnSampleRateChange(ASIOSampleRate sampleRate) {
    Engine& engine = *callbackEngine;
    if (PluginSampleRate(sampleRate) != engine.pluginRate.load(std::memory_order_relaxed) ||
        !SampleRateUsable(sampleRate)) {
        RequestReset(&engine.resetRequest);
    }
}

long __cdecl OnDriverMessage(long selector, long, void* message, double*) {
    // A new buffer size is served like a reset: the size is read from the driver again.
    Engine& engine = *callbackEngine;
    if (selector == kAsioResetRequest || selector == kAsioBufferSizeChange) {
        RequestReset(&engine.resetRequest);
    }
    if (selector == kAsioHeldBackFrames && message != nullptr) {
        *static_cast<long*>(message) =
            engine.outputFifo.heldFrames.load(std::memory_order_relaxed);
    }
    return 1;
}

ASIOTime* __cdecl OnBufferSwitchTimeInfo(ASIOTime*, long bufferIndex, ASIOBool) {
    Engine& engine = *callbackEngine;
    const long frames = engine.engineState.preferredSize;
    const int half = bufferIndex & 1;
    short* block = engine.sampleBlock;
    const BlockRouting& blockRouting = engine.blockRouting;
    ReadInputs(blockRouting, half, block, frames);
    // Without a plug-in, or once it has faulted, the input passes straight through, past the
    // FIFO. A block goes through the plug-in when the driver is not being stopped, marked as
    // inside it meanwhile.
    const short* output = !PluginActive(engine)           ? Unprocessed(engine, block)
                          : GateEnter(&engine.pluginGate) ? RunPlugin(engine, half, block, frames)
                                                          : Silence(engine, block, frames);
    WriteOutputs(blockRouting, half, output, block, frames);
    CountFrames(engine, frames);
    if (engine.engineState.outputReadySupported) {
        ASIOOutputReady();
    }
    return nullptr;
}
