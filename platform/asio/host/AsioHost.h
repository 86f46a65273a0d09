#pragma once
// The host library's free functions. Each forwards to the driver that ASIOInit accepted. Without
// such a driver each answers ASE_NotPresent and fills its outputs as follows: channel counts,
// buffer sizes and latencies 0; both buffer pointers of every ASIOCreateBuffers entry null;
// ASIOGetSamplePosition writes nothing. The driver is the host's: every call belongs to the
// thread that loaded it (the engine's driver thread, DriverThread.h), one at a time, except the
// two that the block path makes on the driver's own thread, ASIOGetSamplePosition and
// ASIOOutputReady.

#include "asio/host/AsioDrivers.h"

// Initialises the current driver with info->sysRef. On success fills name, driverVersion and
// errorMessage from the driver; when the driver's init fails, copies its error text, stops using
// it (the driver list keeps the instance) and answers ASE_NotPresent.
ASIOError ASIOInit(ASIODriverInfo* info);
// Releases the driver that ASIOInit accepted, through the driver list.
ASIOError ASIOExit();
// Thread: any. Real time: no. Stops using a driver that did not return from a call, without
// releasing it: from now on every function answers as without a driver, also on a thread that
// was inside a call when it returns, and ASIOExit releases nothing. The driver list keeps the
// instance until the process ends.
void ASIOAbandonDriver();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(long* numInputChannels, long* numOutputChannels);
ASIOError ASIOGetLatencies(long* inputLatency, long* outputLatency);
ASIOError ASIOGetBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSampleRate(ASIOSampleRate* currentRate);
ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetClockSources(ASIOClockSource* clocks, long* numSources);
ASIOError ASIOSetClockSource(long reference);
// Thread: driver, inside a block (or GUI). Real time: yes on this side (no lock, no allocation, no
// system call; the driver's own answer is its own).
ASIOError ASIOGetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOControlPanel();
ASIOError ASIOFuture(long selector, void* params);
// Thread: driver, inside a block. Real time: yes on this side (no lock, no allocation, no system
// call; the driver's own answer is its own).
ASIOError ASIOOutputReady();
