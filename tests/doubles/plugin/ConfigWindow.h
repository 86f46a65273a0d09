#pragma once
// The plug-in's modal configuration window: a top-level window of class "KelvanTestConfig" owned
// by the host's window, which it leaves enabled, as some plug-ins do.

#include <windows.h>

// Creates the window, stores it in the record and runs a message loop until it is destroyed
// (a test posts WM_CLOSE to it). A WM_QUIT that arrives meanwhile is posted again for the host.
// likeADialogBox: the window disables its owner while it runs, as a dialog box does, and when the
// record asks for a fault in Config, its window procedure raises it on a WM_APP from the test.
void RunConfigWindow(HINSTANCE module, HWND owner, bool likeADialogBox);

// The marker window of the record: message-only, counts the WM_APP messages posted to it.
void CreateMarkerWindow(HINSTANCE module);
void DestroyMarkerWindow();
