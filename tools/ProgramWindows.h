#pragma once
// The top-level windows of another process, as the run tool sees them. Everything here asks the
// window system only (under Wine, its server): nothing sends the program a message.

#include <windows.h>

#include <string>
#include <vector>

// The process's visible top-level window with this title, or null.
HWND FindProgramWindow(DWORD processId, const std::wstring& title);

// The process's other visible top-level windows: dialogs and message boxes that a close of the
// main window would wait for.
std::vector<HWND> OtherProgramWindows(DWORD processId, HWND mainWindow);

// The title of a window of another process.
std::wstring TitleOf(HWND window);

// What a dialog or message box of another process says: the texts of its static controls, on
// one line. Asks the window for them, and waits at most a second for an answer.
std::wstring WindowText(HWND window);
