#pragma once

// Told by EngineClose once the plug-in has quit (or, switched off, would have) and before its
// library is unloaded: the last moment at which the program can take back what the plug-in may
// have left calling into its code, such as a window procedure or windows of its own classes.
// Called on the GUI thread, inside EngineClose, whether or not a plug-in was loaded.
class PluginQuitListener {
public:
    virtual ~PluginQuitListener() {}
    virtual void OnPluginQuit() = 0;
};
