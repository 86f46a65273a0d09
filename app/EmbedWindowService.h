#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "EmbedFrame.h"
#include "winamp/WinampDsp.h"

// The player's embedded-window service (IPC_GET_EMBEDIF), for both of the program's windows: an
// EmbedFrame for every plug-in request, and after the plug-in's Quit the end of every frame it
// left behind. The function that plug-ins call carries no context, so it reaches the program's
// one service through a process-wide pointer that the service's constructor sets.
//
// Frames are made on the GUI thread, the main window's, which owns them all. A request from
// another thread is handed to the main window as the request's second form, which that thread
// answers.
class EmbedWindowService {
public:
    // The size of a frame asked for with an empty rectangle.
    static const int kDefaultWidth = 320;
    static const int kDefaultHeight = 240;

    EmbedWindowService();
    // Ends the frames that are left and forgets the process-wide pointer. GUI thread.
    ~EmbedWindowService();
    EmbedWindowService(const EmbedWindowService&) = delete;
    EmbedWindowService& operator=(const EmbedWindowService&) = delete;

    // The main window: the frames' owner, which answers IPC_GET_EMBEDIF through the PlayerIpc
    // that uses this service. Set before any request comes.
    void SetOwner(HWND owner);

    // Thread: any (a plug-in's own threads too). Real time: no (a request from another thread
    // waits for the GUI thread). Makes a frame as state asks, stores it in state->me and answers
    // it; null when state does not lie in writable memory of this process (a request may come
    // from another program) or when the frame cannot be made.
    HWND CreateFrame(embedWindowState* state);
    // Thread: any, as CreateFrame. Real time: no. What plug-ins get for IPC_GET_EMBEDIF asked
    // with wParam 0.
    static HWND __cdecl EmbedFunction(embedWindowState* state);

    // After the plug-in's Quit, before its library goes: destroys every frame that the plug-in
    // has not destroyed. The frame and the windows in it are first given procedures of the
    // program's own, so that nothing of the plug-in runs while they go. Answers how many there
    // were. GUI thread.
    int DestroyLeftovers();
    // Frames whose native windows exist. GUI thread.
    int FrameCount() const;

    // Where a frame asked for with rect goes: rect itself, or instead of an empty one a frame of
    // the default size at the rectangle's top-left corner, or at the work area's when the
    // rectangle is all zero.
    static RECT FrameRectangle(const RECT& asked);

private:
    HWND owner;
    std::vector<std::unique_ptr<EmbedFrame>> frames;

    // Deletes the objects of frames whose windows are gone.
    void ForgetDestroyed();
};
