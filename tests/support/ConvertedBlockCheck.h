#pragma once
// What the engine's own sample converters make of the test driver's input, for channels of any
// type: each channel read in its input type into 16 bits and written back in that type, as the
// engine does through a plug-in that leaves the block alone or, inverted, negates every sample.
// The converters run here, on the test's thread, with its floating-point state untouched, so
// outputs that a plug-in's changes to that state had altered differ from these.

#include <vector>

#include "TestSupport.h"

// Output channel of block b (at the driver's preferred size) as it should be.
std::vector<unsigned char> ConvertedOutput(const TestDriverConfig& config, int channel,
                                           long block, bool inverted);

// Whether whole recorded block b (below kTestRecordedBlocks) holds that on outputs 0 and 1.
bool ConvertedBlockIs(TestDriverSession& driver, long block, bool inverted);
