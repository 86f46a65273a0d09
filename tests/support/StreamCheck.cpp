/*
 * Sorts each output frame into silence, foreign, out of order or played, and keeps totals and one
 * pattern letter per block. The number of the last played frame carries over from block to block,
 * so blocks must be added in the order they were played. StreamGivenPerBlock draws from the
 * plug-in's log the totals that AddBlock takes as givenSoFar, and RepeatPattern builds a text to
 * hold against Pattern.
 */
#include "StreamCheck.h"

#include <cstring>

StreamCheck::StreamCheck(long frames)
    : playedFrames(0), skippedFrames(0), foreignFrames(0), outOfOrderFrames(0), mixedBlocks(0),
      skipsInsideBlocks(0), silentWhileReady(0), mostWaiting(0), lastWaiting(0), frames(frames),
      lastNumber(-1) {}

void StreamCheck::AddBlock(const void* left, const void* right, LONGLONG givenSoFar) {
    const unsigned char* channels[2] = {static_cast<const unsigned char*>(left),
                                        static_cast<const unsigned char*>(right)};
    long silent = 0, played = 0, outOfOrder = 0;
    bool skippedAtStart = false;
    for (long i = 0; i < frames; ++i) {
        unsigned long samples[2];
        for (int c = 0; c < 2; ++c) {
            std::memcpy(&samples[c], channels[c] + 4 * i, 4);
        }
        if ((samples[0] & 0xffff) != 0 || (samples[1] & 0xffff) != 0) {
            ++foreignFrames;
            continue;
        }
        const short l = static_cast<short>(samples[0] >> 16);
        const short r = static_cast<short>(samples[1] >> 16);
        if (l == 0 && r == 0) {
            ++silent;
            continue;
        }
        const LONGLONG number = TestStreamFrameNumber(l, r);
        if (number < 0) {
            ++foreignFrames;
            continue;
        }
        // Such a frame leaves lastNumber alone: after 10, a run of 7, 8, 11 counts two out of
        // order and then plays on without a gap.
        if (number <= lastNumber) {
            ++outOfOrder;
            continue;
        }
        // After 9, a 12 adds 12 - 9 - 1 = 2 skipped frames. Since lastNumber starts at -1, a
        // stream that opens with 0 skips none.
        if (number > lastNumber + 1) {
            skippedFrames += number - lastNumber - 1;
            if (i == 0) {
                skippedAtStart = true;
            } else {
                ++skipsInsideBlocks;
            }
        }
        lastNumber = number;
        ++played;
    }
    playedFrames += played;
    outOfOrderFrames += outOfOrder;
    // Numbers start at 0, so lastNumber + 1 frames are played or passed over: with 1024 given and
    // 511 played last, 512 wait.
    const LONGLONG waiting = givenSoFar - (lastNumber + 1);
    lastWaiting = waiting;
    mostWaiting = waiting > mostWaiting ? waiting : mostWaiting;
    if (silent > 0 && played > 0) {
        ++mixedBlocks;
    }
    if (silent == frames && waiting >= frames) {
        ++silentWhileReady;
    }
    if (silent == frames) {
        pattern += 'S';
    } else if (played == frames) {
        // Only a skip at the first frame gives 'D'; a full block with a skip further in still gets
        // '.' and shows in skipsInsideBlocks alone.
        pattern += skippedAtStart ? 'D' : '.';
    } else {
        pattern += '?';
    }
}

std::vector<LONGLONG> StreamGivenPerBlock(const TestPluginRecord& record) {
    std::vector<LONGLONG> given;
    // callCount may run past the calls the log has room for, so the loop stops at whichever is
    // smaller.
    long logged = record.callCount < kTestPluginMaxCalls ? record.callCount : kTestPluginMaxCalls;
    for (long i = 0; i < logged; ++i) {
        const TestPluginCallRecord& call = record.calls[i];
        if (call.call == TP_ModifySamples) {
            given.push_back(call.streamFirst + call.streamGiven);
        }
    }
    return given;
}

std::string RepeatPattern(const std::string& lead, const std::string& repeat, long blocks) {
    std::string pattern = lead.substr(0, static_cast<size_t>(blocks));
    while (static_cast<long>(pattern.size()) < blocks && !repeat.empty()) {
        // Lead "SS" and repeat ".D" over 5 blocks give "SS.D."; with an empty repeat the pattern
        // stays as short as the lead.
        pattern += repeat[(pattern.size() - lead.size()) % repeat.size()];
    }
    return pattern;
}
