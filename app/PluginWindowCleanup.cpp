#include "PluginWindowCleanup.h"

PluginWindowCleanup::PluginWindowCleanup(AnsiWindowRelay* main, AnsiWindowRelay* player,
                                         EmbedWindowService* embed)
    : mainRelay(main), playerRelay(player), embedWindows(embed) {}

void PluginWindowCleanup::OnPluginQuit() {
    // The windows first: destroying a frame may send its owner messages.
    mainRelay->TakeBack();
    playerRelay->TakeBack();
    embedWindows->DestroyLeftovers();
}
