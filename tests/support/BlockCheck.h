#pragma once
// What the engine makes of the test driver's input, checked block by block: through the hashes
// that the driver records, each block read at its own size and number since start, so that the
// blocks before and after a reset are checked alike; and sample by sample in the first blocks,
// which the driver records whole.

#include "TestSupport.h"

// The hash of output channel of a recorded block through a plug-in that leaves the block alone:
// the upper 16 bits of each 32-bit input sample kept and the lower cleared, in little-endian
// (Int32LSB) or big-endian (Int32MSB) order.
unsigned long ExpectedOutputHash(const TestDriverConfig& config, int channel,
                                 const TestDriverBlockRecord& block, bool bigEndian = false);

// Recorded blocks from first up to last (exclusive) whose outputs 0 and 1 are not that.
long WrongBlocks(TestDriverSession& driver, long first, long last, bool bigEndian = false);

// WrongBlocks from first up to last, leaving out the blocks at its end whose outputs 0 and 1 are
// silent where they should not be, and how many those are in *silentAtStop: a block that begins
// while the driver is being stopped, for a reset or the close, is silent by design, and no block
// after it goes through the plug-in until the driver starts again. The input must not sound as
// silence: such a block could not be told from the others.
long WrongBlocksBeforeStop(TestDriverSession& driver, long first, long last, long* silentAtStop,
                           bool bigEndian = false);

// The first block recorded after the driver was started again by a reset; -1 before that.
long FirstBlockAfterReset(TestDriverSession& driver);

// What output channel carries at frame index since start (Int32LSB, the driver's input signal
// repeating) through a plug-in that leaves the block alone or, inverted, negates every sample:
// the upper 16 bits of the input sample, negated where they can be, and 16 zero bits.
unsigned long ExpectedInt32Output(const TestDriverConfig& config, int channel, long index,
                                  bool inverted);

// Whether whole recorded block b (below kTestRecordedBlocks) holds that on outputs 0 and 1, at
// the driver's preferred size.
bool RecordedBlockIs(TestDriverSession& driver, long block, bool inverted);

// The whole recorded blocks that do not.
int MismatchedBlocks(TestDriverSession& driver, bool inverted);
