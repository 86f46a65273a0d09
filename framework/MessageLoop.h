#pragma once

// The framework's message loop, run on the GUI thread once the main window shows. It returns at
// WM_QUIT. Framework windows are not dialog boxes, so the loop moves the focus forward itself
// when Tab is pressed in one of them (Shift is not examined; Ctrl+Tab on a control is passed on).
// A dialog of another origin on this thread (a plug-in's modeless dialog) gets its keyboard
// navigation from IsDialogMessage while it is the active window.
void RunMessageLoop();
