#pragma once

#include "AnsiWindowRelay.h"
#include "EmbedWindowService.h"
#include "engine/jail/PluginEvents.h"

// What the program takes back from the plug-in between its Quit and the unloading of its
// library, so that no window of the program calls into unloaded code: the relays go back on top
// of the program's two windows, and the embedded frames the plug-in left behind are destroyed.
// GUI thread, inside EngineClose.
class PluginWindowCleanup : public PluginQuitListener {
public:
    // Everything is borrowed and outlives the engine.
    PluginWindowCleanup(AnsiWindowRelay* mainRelay, AnsiWindowRelay* playerRelay,
                        EmbedWindowService* embedWindows);

    void OnPluginQuit() override;

private:
    AnsiWindowRelay* mainRelay;
    AnsiWindowRelay* playerRelay;
    EmbedWindowService* embedWindows;
};
