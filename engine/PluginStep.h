#pragma once
// The plug-in's step of the block path.

// Driver's thread, once per block, only while PluginActive(). Lets the plug-in process frames
// interleaved stereo frames of block in place, at the rate the driver runs at (pluginRate), under the guard, and times the call with the
// performance counter; no lock, no allocation. Answers true with the plug-in's answer in *answer
// when it returned, false when it faulted: it is then switched off, the GUI thread is told by
// one posted message, and the block holds whatever the plug-in left half done. The only system
// calls are the counter's and, once each, the posts of the fault and of a plug-in that keeps
// taking longer than the block period.
bool RunPluginOnBlock(short* block, long frames, int* answer);
