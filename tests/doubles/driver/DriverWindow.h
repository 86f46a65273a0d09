#pragma once
// The hidden window and the timer that many drivers make in init (for their control panel, a tray
// icon, device notifications) and destroy at release. Both belong to the thread that made them:
// DestroyWindow and KillTimer refuse them on another thread, and the window answers only what
// that thread's message loop hands it. With threadAffine the test driver makes them, its stream
// thread sends to the window, and every call the host makes is checked to come from the thread
// that created the instance, with COM initialised there as an apartment.

#include "DriverShared.h"

class DriverWindow {
public:
    explicit DriverWindow(DriverShared& shared);
    ~DriverWindow();
    DriverWindow(const DriverWindow&) = delete;
    DriverWindow& operator=(const DriverWindow&) = delete;

    // Thread: the host's, in init. Real time: no. Makes the window and its timer, once.
    void Create();
    // Thread: the host's, at release. Real time: no. Destroys both, recording whether the
    // system let it.
    void Destroy();
    // Thread: stream, between blocks. Real time: no. Sends a message to the window and waits up
    // to 2 s for the answer; stopping tells whether the host has asked the stream to stop since
    // (a send that then goes unanswered is the stop's, not a fault of the host).
    void SendFromStream(const volatile bool* stopping);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    DriverShared& shared;
    HWND window;
};
