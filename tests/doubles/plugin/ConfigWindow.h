#pragma once
// The plug-in's modal configuration window: a top-level window of class "KelvanTestConfig" owned
// by the host's window, which it leaves enabled, as some plug-ins do.

#include <windows.h>

// Creates the window, stores it in the record and runs a message loop until it is destroyed
// (a test posts WM_CLOSE to it). A WM_QUIT that arrives meanwhile is posted again for the host.
void RunConfigWindow(HINSTANCE module, HWND owner);

// The marker window of the record: message-only, counts the WM_APP messages posted to it.
void CreateMarkerWindow(HINSTANCE module);
void DestroyMarkerWindow();
