#pragma once
// The plug-in's step of the block path.

// Thread: driver, once per block, only while PluginActive(). Real time: yes (no lock, no
// allocation; a system call only to post a notice). Lets the plug-in process frames interleaved
// stereo frames of block in place, at the rate the driver runs at (pluginRate), under the guard,
// and times the call with the time-stamp counter. Answers true with the plug-in's answer in
// *answer when it returned, false when it faulted: it is then switched off, the GUI thread is
// told by one posted message, and the block holds whatever the plug-in left half done. The only
// system calls are, once each, the posts of the fault and of a plug-in that keeps taking longer
// than the block period.
bool RunPluginOnBlock(short* block, long frames, int* answer);

struct PluginFault;

// Thread: any. Real time: yes (no lock, no allocation; one posted message for the first fault).
// Records the fault if it is the plug-in's first, which switches it off, and tells the window
// given to EngineOpen with kEnginePluginFaultMessage. Answers whether it was the first.
bool ReportPluginFault(const PluginFault& fault);
