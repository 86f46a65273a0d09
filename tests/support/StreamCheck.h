#pragma once
// Follows what the outputs made of the test plug-in's numbered stream (numberedStream), block
// by block, as one continuous stream: which blocks were silent, which frames played and in what
// order, which were passed over, and how many that the plug-in had given were still waiting.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/doubles/TestPluginControl.h"

class StreamCheck {
public:
    explicit StreamCheck(long frames);

    // The next block: outputs 0 and 1 as frames Int32LSB samples each, and the frames the
    // plug-in had given in all blocks up to and with this one.
    void AddBlock(const void* left, const void* right, LONGLONG givenSoFar);

    // One letter per block: 'S' silent, '.' played on from the frame before, 'D' played after
    // frames were passed over (dropped), '?' anything else (partly silent, out of order).
    const std::string& Pattern() const { return pattern; }

    LONGLONG playedFrames;     // stream frames that reached the outputs
    LONGLONG skippedFrames;    // numbers passed over between them: frames that never played
    long foreignFrames;        // neither silence nor a stream frame (stale, poison, garbage), or
                               // a sample whose lower 16 bits are not zero
    long outOfOrderFrames;     // numbered no higher than the frame before: repeats and worse
    long mixedBlocks;          // blocks holding both silence and stream frames
    long skipsInsideBlocks;    // passes over that did not fall at a block's first frame
    long silentWhileReady;     // silent blocks after which a block's worth or more was waiting
    LONGLONG mostWaiting;      // the most frames given but neither played nor passed over, after
                               // any block
    LONGLONG lastWaiting;      // the same after the last block

private:
    long frames;
    LONGLONG lastNumber;  // of the last stream frame played; -1 before the first
    std::string pattern;
};

// For every ModifySamples call in the plug-in's log, in order: the frames of the numbered
// stream given up to and with it.
std::vector<LONGLONG> StreamGivenPerBlock(const TestPluginRecord& record);

// A pattern of blocks letters: lead, then repeat over and over.
std::string RepeatPattern(const std::string& lead, const std::string& repeat, long blocks);
