#pragma once
// The record the test plug-in works with: the mapping named in KELVAN_TEST_PLUGIN when
// winampDSPGetHeader2 ran, or private memory holding TestPluginDefaults().

#include "tests/doubles/TestPluginControl.h"

// Opens (again) the record named in the environment; called by winampDSPGetHeader2.
void OpenPluginShared(HINSTANCE ownModule);
TestPluginShared& PluginShared();
// Whether a record is open; PluginShared() opens one when none is.
bool PluginSharedIsOpen();

// Appends one entry to the call log and answers it; past kTestPluginMaxCalls the call is only
// counted, and the answer is null.
TestPluginCallRecord* RecordPluginCall(TestPluginCall call, void* module, short* samples = nullptr,
                      long numsamples = 0, long bps = 0, long nch = 0, long srate = 0);

// Called first by every window procedure of the plug-in: counts the call in callsAfterQuit when
// Quit has already returned.
void CountCallAfterQuit();
