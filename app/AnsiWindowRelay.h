#pragma once

#include <windows.h>

// Makes the outermost procedure of a framework window an ANSI one that passes every message on,
// with CallWindowProcA, to the Unicode procedure below it. Plug-ins written for the player
// subclass its window with SetWindowLongA and call the procedure it answers directly instead of
// through CallWindowProcA. For a Unicode procedure that answer is a handle that only
// CallWindowProcA understands, and calling it crashes; with the relay on top, GetWindowLongA and
// SetWindowLongA answer the relay's own code.
//
// The window then counts as an ANSI window (IsWindowUnicode answers false), and the texts of
// messages sent to it (WM_SETTEXT, WM_GETTEXT, characters) pass through the ANSI code page on
// their way to the framework's procedure: a character that the code page cannot spell arrives
// as '?'. The player's requests carry numbers and pointers, which pass unchanged. GUI thread.
class AnsiWindowRelay {
public:
    AnsiWindowRelay();
    AnsiWindowRelay(const AnsiWindowRelay&) = delete;
    AnsiWindowRelay& operator=(const AnsiWindowRelay&) = delete;

    // Puts the relay on top of the window's procedure; false when the window refuses.
    bool Install(HWND window);
    // After the plug-in's Quit and before its library goes: a plug-in that left its own
    // procedure above the relay would have the window call into unloaded code, so the relay
    // goes back on top and whatever lay above it is dropped. Answers whether anything was.
    bool TakeBack();

    // The relay's procedure, which GetWindowLongA answers while nothing lies above it.
    static WNDPROC Procedure();

private:
    HWND window;

    static LRESULT CALLBACK RelayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
