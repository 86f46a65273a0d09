/*
 * Settles, before streaming, which buffers and converters the block path uses for each channel.
 * PrepareBlockRouting clears the routing, routes channel by channel, and picks a one-pass
 * converter only once both channels of a direction are in place. A channel that cannot be routed
 * keeps its null pointers with ReadSilence or WriteNothing, so the driver callback can call its
 * converters without testing them.
 */
#include "BlockRouting.h"

#include "EngineState.h"

namespace {

ASIOSampleType ReportedType(const EngineState& state, long entry, long describedEntries) {
    // The bound is tested first, so a channelInfos entry the driver did not describe is never
    // read.
    return entry < describedEntries ? state.channelInfos[entry].type : ASIOSTInt32LSB;
}

bool HasBothHalves(const ASIOBufferInfo& info) {
    return info.buffers[0] != nullptr && info.buffers[1] != nullptr;
}

// Each answers whether the channel was routed.
bool RouteInput(const EngineState& state, long entry, long describedEntries, int channel,
                BlockRouting* routing) {
    const ASIOBufferInfo& info = state.bufferInfos[entry];
    SampleReader reader = ReaderForType(ReportedType(state, entry, describedEntries));
    // Refused before anything is written, so the channel keeps the silent defaults as a whole.
    // ReadSilence as the answer means that the type has no samples to convert.
    if (!HasBothHalves(info) || reader == ReadSilence) {
        return false;
    }
    routing->inputs[0][channel] = info.buffers[0];
    routing->inputs[1][channel] = info.buffers[1];
    routing->readers[channel] = reader;
    return true;
}

bool RouteOutput(const EngineState& state, long entry, long describedEntries, int channel,
                 BlockRouting* routing) {
    const ASIOBufferInfo& info = state.bufferInfos[entry];
    SampleWriter writer = WriterForType(ReportedType(state, entry, describedEntries));
    if (!HasBothHalves(info) || writer == WriteNothing) {
        return false;
    }
    routing->outputs[0][channel] = info.buffers[0];
    routing->outputs[1][channel] = info.buffers[1];
    routing->writers[channel] = writer;
    return true;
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
    routing->stereoReader = nullptr;
    routing->stereoWriter = nullptr;
}

void PrepareBlockRouting(const EngineState& state, bool buffersCreated, long describedEntries,
                         BlockRouting* routing) {
    // The defaults must come first: the route functions write only on success, and nothing else
    // clears pointers left from an earlier set-up.
    RouteNothing(routing);
    if (!buffersCreated) {
        return;
    }
    const StereoConverterSet set = StereoConvertersForCpu();
    const long inputs = state.inputBufferCount;
    const long outputs = state.outputBufferCount;
    if (inputs >= 1) {
        // With a single input both channels read entry 0, so their types match and a one-pass
        // reader is still possible.
        const long rightEntry = inputs >= 2 ? 1 : 0;
        const bool leftRouted = RouteInput(state, 0, describedEntries, 0, routing);
        const bool rightRouted = RouteInput(state, rightEntry, describedEntries, 1, routing);
        const ASIOSampleType type = ReportedType(state, 0, describedEntries);
        // One converter handles both channels, so both must be routed and of one type. With
        // Int32LSB on the left and another type on the right, stereoReader stays null and
        // ReadInputs goes through the planar rows.
        if (leftRouted && rightRouted && ReportedType(state, rightEntry, describedEntries) == type) {
            routing->stereoReader = StereoReaderForType(type, set);
        }
    }
    if (outputs >= 2) {
        // Outputs follow the inputs in bufferInfos: with 2 inputs, left is entry 2 and right entry
        // 3.
        const bool leftRouted = RouteOutput(state, inputs, describedEntries, 0, routing);
        const bool rightRouted = RouteOutput(state, inputs + 1, describedEntries, 1, routing);
        const ASIOSampleType type = ReportedType(state, inputs, describedEntries);
        if (leftRouted && rightRouted && ReportedType(state, inputs + 1, describedEntries) == type) {
            routing->stereoWriter = StereoWriterForType(type, set);
        }
    } else if (outputs == 1) {
        RouteOutput(state, inputs, describedEntries, 0, routing);
    }
}
