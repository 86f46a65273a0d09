#pragma once
// Steps of the close that call into a driver, with a bound: a driver whose stop, disposeBuffers
// or Release never returns (seen with a driver stuck inside the system's audio client) must not
// keep the program from ending.

#include <windows.h>

#include <atomic>

// Thread: GUI. Real time: no. Runs step on a thread of its own and waits for it, answering the
// messages sent to this thread meanwhile (the driver, or a plug-in inside a block, may send some
// to windows of this thread). The bound of milliseconds counts from the moment *boundFrom
// becomes nonzero (the step sets it when its part that may be bounded begins; null: at once).
// Answers false when the step had not returned by then: its thread is left to it, and nothing
// that the step may still use may be released.
bool RunBounded(void (*step)(), DWORD milliseconds,
                const std::atomic<int>* boundFrom = nullptr);

// Thread: GUI. Real time: no. Waits for handle up to milliseconds, answering the messages sent to
// this thread meanwhile; posted messages stay queued. Answers whether it was signalled.
bool WaitAnsweringSentMessages(HANDLE handle, DWORD milliseconds);
