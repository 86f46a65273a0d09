#pragma once
// The four callbacks that the driver receives in the engine's callbackTable. They carry no user
// data: each serves callbackEngine (EngineState.h).

#include "asio/AsioTypes.h"

// Thread: driver, once per block. Real time: yes (no lock, no allocation; the only system calls
// are the posts of a notice, once each, when the plug-in faults or keeps taking longer than the
// block period, and whatever the driver's own getSamplePosition and outputReady do). The GUI
// thread writes everything read here before EngineStart and frees it only after the driver has
// stopped. Asks the driver for the sample position, then processes the block as
// OnBufferSwitchTimeInfo does.
void __cdecl OnBufferSwitch(long bufferIndex, ASIOBool directProcess);

// Any thread. A rate other than the one in use asks the GUI thread for a reset, as a reset request
// does: the reset reads the rate again, and the plug-in is told it from the next block on. The
// rate in use again changes nothing, so that a driver that announces every rate it is asked for
// cannot keep the engine resetting.
void __cdecl OnSampleRateChange(ASIOSampleRate sampleRate);

// Any thread. Answers 1 to every selector. A reset request or a buffer-size change asks the GUI
// thread for a reset (see ResetRequest in EngineState.h); nothing is re-created here. A resync
// request and a latency change need no new buffers and change nothing. The project's own
// drivers' question kAsioHeldBackFrames (HeldBackMessage.h) gets, where message is not null, the
// frames of the last block that were silence while the plug-in held frames back.
long __cdecl OnDriverMessage(long selector, long value, void* message, double* option);

// Thread: driver, once per block. Real time: yes, under the same rules as OnBufferSwitch. Converts
// half bufferIndex of the routed inputs into sampleBlock, lets the plug-in process it as 16-bit
// stereo at the driver's rate, passes the frames it answers through outputFifo, writes the block's worth
// that the FIFO answers to the routed outputs and, when the driver wants it, says that they are
// ready. Without a plug-in the input goes to the outputs unchanged; a block that begins while
// the GUI thread stops the driver (pluginGate closed) writes silence. Answers null.
ASIOTime* __cdecl OnBufferSwitchTimeInfo(ASIOTime* timeInfo, long bufferIndex,
                                         ASIOBool directProcess);
