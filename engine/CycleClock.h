#pragma once
// The time-stamp counter, for timing the plug-in's call on the block path: one instruction, where
// the performance counter costs a system call under Wine (about 85 ns a read). Every x86 CPU that
// runs a current system counts at a constant rate on every core; the rate is measured once
// against the performance counter.

// Thread: any. Real time: yes (one instruction; no lock, no allocation, no system call).
inline unsigned long long CycleClockNow() {
    return __builtin_ia32_rdtsc();
}

// Thread: GUI. Real time: no. Ticks of CycleClockNow per second. The first call measures them
// against the performance counter for about 20 ms; later calls answer that figure. 0 when the
// measurement failed.
double CycleClockTicksPerSecond();
