#pragma once
// What an ASIO driver of the project tells a host about time: its one clock source, and sample
// positions and system times as ASIO's 64-bit pairs.

#include "asio/AsioTypes.h"

// The system time ASIO stamps blocks with: nanoseconds of the performance counter.
// Thread: any. Real time: yes (no lock, no allocation; reads the performance counter).
long long SystemTimeNanoseconds();

// Splits a 64-bit count into ASIO's hi and lo halves.
// Thread: any. Real time: yes (no lock, no allocation, no system call).
void SplitAsio64(long long value, unsigned long* hi, unsigned long* lo);

// Answers getClockSources for a driver with one clock, named name, always the current one.
// Thread: host. Real time: no.
ASIOError DescribeOnlyClock(ASIOClockSource* clocks, long* numSources, const char* name);
