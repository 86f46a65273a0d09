#pragma once
// The two steps of the driver's set-up that work on the engine state, in EngineOpen and again in
// EngineReset. Thread: the engine's driver thread (DriverThread.h), while the GUI thread waits
// for the step, with the driver stopped. Real time: no.

#include "EngineState.h"

// Reads channel counts and buffer sizes, asks for 44100 Hz and reads back the rate the driver runs
// at, and probes for outputReady.
void ReadDriverLimits(EngineState& state);

// Creates buffers for every reported channel up to kMaxChannelsPerDirection per direction, asks
// for each channel's description and the latencies, and settles blockRouting from what was
// created and described. Answers the ASIOError of the last ASIO call that it made.
ASIOError CreateChannelBuffers(EngineState& state);
