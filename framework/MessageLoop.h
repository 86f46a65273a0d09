#pragma once

#include <windows.h>

// The framework's message loop, run on the GUI thread once the main window shows. It returns at
// WM_QUIT. Framework windows are not dialog boxes, so the loop moves the focus forward itself
// when Tab is pressed in one of them (Shift is not examined; Ctrl+Tab on a control is passed on).
// A dialog of another origin on this thread (a plug-in's modeless dialog) gets its keyboard
// navigation from IsDialogMessage while it is the active window.
void RunMessageLoop();

// Sees each message the loop has taken before it is dispatched, and is told when it has been.
class MessageFilter {
public:
    virtual ~MessageFilter() {}
    // Answers false to drop the message undispatched.
    virtual bool LetThrough(const MSG& message) = 0;
    virtual void Dispatched() = 0;
};

// One turn of the same loop: waits for a message and dispatches it (through filter, when given).
// Answers false at WM_QUIT.
bool RunMessageLoopStep(MessageFilter* filter);
