#pragma once
// What a render has fed into the inputs and taken from the outputs, and so which frames of each
// block it records and when it is done. The input's frames go in first. A host that tells which
// frames of its outputs are silence put out while its plug-in held frames back
// (HeldBackMessage.h) gets that silence left out of the recording, and silence fed after the
// input's end until the plug-in has given back as many frames as it took (at most tailLimit
// frames of it): through a plug-in that looks ahead, the recording starts with the stream's
// first frame and has the input's length. A host that does not tell gets each block's frames of
// the input recorded as they come, and no block after the input's last.
//
// Lives on the driver's stream thread alone. Real time: yes (no lock, no allocation, no system
// call), for every operation.

#include <cstddef>

class RenderCount {
public:
    explicit RenderCount(long long tailLimit);

    // A block is about to go out, signal of its blockFrames frames from the input, the rest
    // silence.
    void Feed(size_t signal, size_t blockFrames);
    // Whether that block goes out: it carries some of the input, or the host has told and the
    // plug-in still holds frames of the input back, within the limit of silence behind it.
    bool Awaiting() const;
    // The host's answer about the block that went out: held frames of silence from its start, or
    // -1 when it does not tell. Gives the first frame of the block to record and how many.
    void Take(long held, size_t blockFrames, size_t* first, size_t* count);

    long long Fed() const { return fed; }
    long long Taken() const { return taken; }

private:
    long long tailLimit;
    long long fed;      // frames of the input fed
    long long taken;    // frames chosen for the recording
    long long tail;     // frames of silence fed after the input's end
    bool inputEnded;
    bool lastHadInput;  // the block fed last carries frames of the input
    bool told;          // the host has answered the question at least once
};
