#include "BlockProcessing.h"

#include <cstring>

#include "EngineState.h"
#include "asio/AsioHost.h"

void __cdecl OnBufferSwitch(long bufferIndex, ASIOBool directProcess) {
    ASIOTime timeInfo;
    std::memset(&timeInfo, 0, sizeof(timeInfo));
    if (ASIOGetSamplePosition(&timeInfo.timeInfo.samplePosition, &timeInfo.timeInfo.systemTime) ==
        ASE_OK) {
        timeInfo.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    }
    OnBufferSwitchTimeInfo(&timeInfo, bufferIndex, directProcess);
}

void __cdecl OnSampleRateChange(ASIOSampleRate) {}

long __cdecl OnDriverMessage(long, long, void*, double*) {
    return 1;
}

ASIOTime* __cdecl OnBufferSwitchTimeInfo(ASIOTime*, long bufferIndex, ASIOBool) {
    const long frames = engineState.preferredSize;
    const int half = bufferIndex & 1;
    short* block = sampleBlock;
    const BlockRouting& routing = blockRouting;
    // Where set-up found no one-pass converter, two planar rows carry the channels; they live in
    // the block's headroom, behind the interleaved frames. The plug-in may scribble there, but
    // each block fills them afresh before reading them.
    short* left = block + 2 * frames;
    short* right = left + frames;

    if (routing.stereoReader != nullptr) {
        routing.stereoReader(routing.inputs[half][0], routing.inputs[half][1], block, frames);
    } else {
        routing.readers[0](routing.inputs[half][0], left, frames);
        routing.readers[1](routing.inputs[half][1], right, frames);
        InterleaveRows(left, right, block, frames);
    }

    // Exactly frames frames are taken back, whatever the plug-in answers.
    if (dspModule != nullptr) {
        dspModule->ModifySamples(dspModule, block, frames, 16, 2, 44100);
    }

    if (routing.stereoWriter != nullptr) {
        routing.stereoWriter(block, routing.outputs[half][0], routing.outputs[half][1], frames);
    } else {
        DeinterleaveBlock(block, left, right, frames);
        routing.writers[0](left, routing.outputs[half][0], frames);
        routing.writers[1](right, routing.outputs[half][1], frames);
    }

    if (engineState.outputReadySupported) {
        ASIOOutputReady();
    }
    return nullptr;
}
