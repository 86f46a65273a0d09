#pragma once
// A question of the project's own that its drivers ask the program through the host's
// asioMessage callback (a driver asks it, the host never sends it, so no other driver ever sees
// it): how many frames of the outputs of the block just delivered are silence that the host put
// out while its plug-in held frames back. A plug-in that looks ahead gives fewer frames than it
// was given at first, and the host plays silence rather than pieces until a block's worth waits;
// a render leaves that silence out of its recording.
//
//   long frames = -1;
//   asioMessage(kAsioHeldBackFrames, 0, &frames, nullptr);
//
// A host that knows the question writes the count, from 0 to the block's frames (the silence
// comes first in the block), into the long that message points to, and answers 1. A host that
// does not know it writes nothing (it may answer 0 or, as some hosts answer every selector, 1):
// frames stays -1, and the driver takes every frame of the outputs as it comes.

// Far from the interface's own selectors, which count up from 1.
const long kAsioHeldBackFrames = 0x4B484246;
