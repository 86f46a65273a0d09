#pragma once
// What the processor and the system let the engine's vector code use.

// Whether the CPU has AVX2 and the system saves the 256-bit registers across thread switches;
// without the latter, AVX instructions fault even on a CPU that has them. Asks the processor
// every time, so it is for set-up, never for the block path.
bool CpuHasAvx2();
