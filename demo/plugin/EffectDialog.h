#pragma once
// The example plug-in's configuration dialog: two track bars, gain (0 to 400 %) and stereo width
// (0 to 200 %), that change the effect at once, while audio streams. Modal, owned by the host's
// window; runs on the thread that calls the plug-in's Config (the host's GUI thread).

#include <windows.h>

#include "StereoEffect.h"

// Shows the dialog from the resources of module and returns when the user closes it. A call made
// while the dialog is already open brings that dialog to the front and returns at once.
void ShowEffectDialog(HINSTANCE module, HWND owner, StereoEffect* effect);
