#pragma once
// The test plug-in's own modeless dialogs, owned by hwndParent, as plug-ins open them at Init:
// one on a thread of its own, which Quit closes and waits up to 2 s for, as a tempo changer does;
// one on the GUI thread, which relies on the host's message loop for its keyboard navigation.

#include <windows.h>

#include "winamp/WinampDsp.h"

// At Init, as the config says.
void OpenOwnDialogs(winampDSPModule* module);
// At Quit: closes them; the dialog thread's end is waited for and recorded.
void CloseOwnDialogs();
