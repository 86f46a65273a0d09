#pragma once
// AVX2 builds of the one-pass converters for the two types that drivers deliver most, in their
// own translation unit so that nothing else is compiled for AVX2. Each gives exactly what its
// SSE2 counterpart in StereoFormats.cpp gives. Call them only where CpuHasAvx2().
// Thread: driver. Real time: yes (no lock, no allocation, no system call).

void ReadStereoInt32LSBAvx2(const void* left, const void* right, short* block, long frames);
void ReadStereoFloat32LSBAvx2(const void* left, const void* right, short* block, long frames);
void WriteStereoInt32LSBAvx2(const short* block, void* left, void* right, long frames);
void WriteStereoFloat32LSBAvx2(const short* block, void* left, void* right, long frames);
