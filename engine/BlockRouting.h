#pragma once
// Which driver buffers feed and receive the two channels of the block, and how their samples
// convert. Settled once at set-up from the created buffers and the types the driver reported,
// so that the block path neither branches on channel counts nor looks at a sample type.

#include "engine/formats/SampleFormats.h"
#include "engine/formats/StereoFormats.h"

struct EngineState;

struct BlockRouting {
    // [buffer half][block channel: 0 left, 1 right]. A null input is read as silence by
    // ReadSilence; a null output is skipped by WriteNothing.
    const void* inputs[2][2];
    SampleReader readers[2];
    void* outputs[2][2];
    SampleWriter writers[2];
    // When both block channels come from (or go to) buffers of one type with a one-pass
    // converter, that converter replaces the two channel converters and the planar rows;
    // otherwise null.
    StereoReader stereoReader;
    StereoWriter stereoWriter;
};

// Nothing read (silence into the block) and nothing written.
void RouteNothing(BlockRouting* routing);

// Routes the block over the buffers of state: input entry 0 feeds the left channel and entry 1
// the right, a single input feeds both, none gives silence; output entry inputBufferCount
// receives the left channel and the one behind it the right, a single output gets the left
// channel only. Only entries below describedEntries carry a type the driver reported; the others
// are taken as Int32LSB. Without buffersCreated nothing is routed. Picks the one-pass converters
// of the set this CPU runs where both channels share a type that has them, a single input
// feeding both channels too.
void PrepareBlockRouting(const EngineState& state, bool buffersCreated, long describedEntries,
                         BlockRouting* routing);
