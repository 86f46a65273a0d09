#pragma once
// The top-level windows of another process, as the run tool sees them. Everything here asks the
// window system only (under Wine, its server): nothing sends the program a message.

#include <windows.h>

#include <string>
#include <vector>

// The process's visible top-level window with this title, or null. A dialog or message box of
// the same title is not it.
HWND FindProgramWindow(DWORD processId, const std::wstring& title);

// Whether a window is a dialog or message box (of the system's dialog class).
bool IsDialogWindow(HWND window);

// Whether a dialog is a box that asks: it holds texts and buttons only (a message box, a licence
// box), not the other controls of a settings dialog (sliders, fields, lists).
bool IsQuestionBox(HWND window);

// The process's other visible top-level windows: dialogs and message boxes that a close of the
// main window would wait for.
std::vector<HWND> OtherProgramWindows(DWORD processId, HWND mainWindow);

// The title of a window of another process.
std::wstring TitleOf(HWND window);

// What a dialog or message box of another process says: the texts of its static controls, on
// one line. Asks the window for them, and waits at most a second for an answer.
std::wstring WindowText(HWND window);

// The texts of a dialog's buttons, in their order, without the "&" of their access keys. Asks
// the window for them, and waits at most a second for each answer.
std::vector<std::wstring> ButtonTexts(HWND window);

// Presses the dialog's button of that text (compared without regard to case or "&") as a click
// would: the dialog gets the button's command. Answers false when it has no such button.
bool PressButton(HWND window, const std::wstring& text);
