#pragma once
// A driver's request to be set up again, on its way from the thread it comes on (often the
// driver's, inside a block) to the GUI thread, which carries it out. The request is posted to
// the owner window; a request that comes while one is already on its way adds nothing.

#include <windows.h>

#include <atomic>

struct ResetRequest {
    std::atomic<int> pending;  // 1 from a request until the reset that serves it begins
    HWND window;               // written by the GUI thread before the driver gets the callbacks
    UINT message;
};

// Thread: any (the driver's, inside a block, too). Real time: yes (no lock, no allocation; one
// atomic exchange, and the one system call, a PostMessage, for the first request only).
void RequestReset(ResetRequest* request);

// Thread: GUI, in the reset, once the driver has stopped. Real time: no. Requests from here on
// want another.
void ClearResetRequest(ResetRequest* request);
