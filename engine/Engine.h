#pragma once
// The engine's operations, for the main window. Each runs on the GUI thread, in this order:
// EngineOpen once, EngineStart once, any number of EngineShowPluginConfig, EngineClose once.

#include <windows.h>

#include "PluginQuitListener.h"

// Loads and initialises the plug-in "dsp_dee.dll" from applicationDirectory (no trailing
// backslash), opens the "ASIO4ALL v2" driver, measures it, asks it for 44100 Hz and creates its
// buffers. Without a usable plug-in (missing, or its Init refused) the driver is opened all the
// same and audio passes through unchanged; without a driver nothing streams. Reports nothing
// itself: see EngineGetPluginStatus.
void EngineOpen(const wchar_t* applicationDirectory, HWND ownerWindow);

// Starts streaming. The driver may deliver the first block before this returns, on this thread.
void EngineStart();

// Opens the plug-in's own configuration; it may run a modal loop while audio goes on. Does
// nothing when no plug-in module was loaded or its Init refused. Must not be followed by
// EngineClose from inside that loop: the plug-in would return into unloaded code.
void EngineShowPluginConfig();

// Stops streaming, disposes of the driver's buffers, releases the driver, lets the plug-in quit,
// tells the listener (if any), unloads the plug-in and frees the block. Releases only what
// EngineOpen obtained. Before it stops the driver it waits for a block that is inside the
// plug-in, answering the messages that the plug-in sends to this thread meanwhile; blocks that
// begin during the stop pass through unchanged.
void EngineClose(PluginQuitListener* listener = nullptr);

enum PluginLoadResult {
    PluginLoaded,       // loaded, module found and initialised
    PluginFileMissing,  // LoadLibraryW failed: absent, or not loadable (see systemError)
    PluginNoExport,     // the library has no winampDSPGetHeader2
    PluginNoHeader,     // winampDSPGetHeader2 answered null
    PluginNoModule,     // the header offers no module 0
    PluginInitRefused   // Init answered nonzero (see initAnswer): the module is never called again
};

const int kPluginPathCapacity = 1024;

struct PluginStatus {
    PluginLoadResult result;
    DWORD systemError;               // GetLastError of the failed load or lookup, else 0
    int initAnswer;                  // what Init answered, when it was called
    wchar_t path[kPluginPathCapacity];  // the path tried, cut short if it does not fit
};

// What EngineOpen found when it loaded the plug-in. GUI thread, after EngineOpen.
const PluginStatus& EngineGetPluginStatus();

// Frames of the plug-in's stream dropped since EngineOpen because the plug-in gave more than
// real time and more than two blocks' worth were waiting (see OutputFifo.h). Any thread, also
// while streaming and after EngineClose.
long long EngineGetDroppedFrames();

// Whether the driver is streaming: started by EngineStart and not stopped since. GUI thread.
bool EngineIsStreaming();

// The audio the blocks have carried since EngineStart, in milliseconds at the 44100 Hz that the
// plug-in is told. Any thread.
long long EngineStreamedMilliseconds();
