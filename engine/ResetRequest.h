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

// Any thread. One atomic exchange, and a PostMessage for the first request only.
void RequestReset(ResetRequest* request);

// GUI thread, in the reset, once the driver has stopped: requests from here on want another.
void ClearResetRequest(ResetRequest* request);
