#pragma once
// Waits of the GUI thread that must not freeze the window: the driver's thread, a plug-in inside
// a block or the watchdog may send messages to windows of this thread meanwhile.

#include <windows.h>

// Thread: GUI. Real time: no. Waits for handle up to milliseconds, answering the messages sent to
// this thread meanwhile; posted messages stay queued. Answers whether it was signalled.
bool WaitAnsweringSentMessages(HANDLE handle, DWORD milliseconds);
