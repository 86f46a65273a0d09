#pragma once
// One-pass conversion between two driver channels of the same sample type and the interleaved
// 16-bit block, for the types that drivers deliver most. Each gives exactly what the channel
// converters of SampleFormats.h give followed by InterleaveRows (or DeinterleaveBlock followed
// by the channel writers), without the planar rows in between.

#include "asio/AsioTypes.h"

// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// Fills frames interleaved frames of block from frames samples of left and of right; left and right
// may be the same buffer.
typedef void (*StereoReader)(const void* left, const void* right, short* block, long frames);
// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// Writes frames samples to left and to right from frames interleaved frames of block.
typedef void (*StereoWriter)(const short* block, void* left, void* right, long frames);

// Which build of the converters: the SSE2 ones run on every CPU the program runs on; the AVX2
// ones, for Int32LSB and Float32LSB (the other types keep their SSE2 converters), only where
// CpuHasAvx2(). Both give the same samples.
enum StereoConverterSet { kSse2Converters, kAvx2Converters };

// Thread: GUI. Real time: no. The set for this machine. Asks the processor, so it is for set-up,
// never for the block path.
StereoConverterSet StereoConvertersForCpu();

// Thread: GUI. Real time: no. The one-pass reader of that set for two channels of that type; null
// when there is none and the channels go through their own readers.
StereoReader StereoReaderForType(ASIOSampleType type, StereoConverterSet set);
// Thread: GUI. Real time: no. The one-pass writer of that set for two channels of that type; null
// when there is none.
StereoWriter StereoWriterForType(ASIOSampleType type, StereoConverterSet set);
