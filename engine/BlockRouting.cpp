#include "BlockRouting.h"

#include "EngineState.h"

namespace {

ASIOSampleType ReportedType(const EngineState& state, long entry, long describedEntries) {
    return entry < describedEntries ? state.channelInfos[entry].type : ASIOSTInt32LSB;
}

bool HasBothHalves(const ASIOBufferInfo& info) {
    return info.buffers[0] != nullptr && info.buffers[1] != nullptr;
}

void RouteInput(const EngineState& state, long entry, long describedEntries, int channel,
                BlockRouting* routing) {
    const ASIOBufferInfo& info = state.bufferInfos[entry];
    SampleReader reader = ReaderForType(ReportedType(state, entry, describedEntries));
    if (!HasBothHalves(info) || reader == ReadSilence) {
        return;
    }
    routing->inputs[0][channel] = info.buffers[0];
    routing->inputs[1][channel] = info.buffers[1];
    routing->readers[channel] = reader;
}

void RouteOutput(const EngineState& state, long entry, long describedEntries, int channel,
                 BlockRouting* routing) {
    const ASIOBufferInfo& info = state.bufferInfos[entry];
    SampleWriter writer = WriterForType(ReportedType(state, entry, describedEntries));
    if (!HasBothHalves(info) || writer == WriteNothing) {
        return;
    }
    routing->outputs[0][channel] = info.buffers[0];
    routing->outputs[1][channel] = info.buffers[1];
    routing->writers[channel] = writer;
}

}  // namespace

void RouteNothing(BlockRouting* routing) {
    for (int channel = 0; channel < 2; ++channel) {
        for (int half = 0; half < 2; ++half) {
            routing->inputs[half][channel] = nullptr;
            routing->outputs[half][channel] = nullptr;
        }
        routing->readers[channel] = ReadSilence;
        routing->writers[channel] = WriteNothing;
    }
}

void PrepareBlockRouting(const EngineState& state, bool buffersCreated, long describedEntries,
                         BlockRouting* routing) {
    RouteNothing(routing);
    if (!buffersCreated) {
        return;
    }
    const long inputs = state.inputBufferCount;
    const long outputs = state.outputBufferCount;
    if (inputs >= 1) {
        RouteInput(state, 0, describedEntries, 0, routing);
        RouteInput(state, inputs >= 2 ? 1 : 0, describedEntries, 1, routing);
    }
    if (outputs >= 1) {
        RouteOutput(state, inputs, describedEntries, 0, routing);
    }
    if (outputs >= 2) {
        RouteOutput(state, inputs + 1, describedEntries, 1, routing);
    }
}
