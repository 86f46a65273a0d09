#pragma once
// One-pass conversion between two driver channels of the same sample type and the interleaved
// 16-bit block, for the types that drivers deliver most. Each gives exactly what the channel
// converters of SampleFormats.h give followed by InterleaveRows (or DeinterleaveBlock followed
// by the channel writers), without the planar rows in between.

#include "asio/AsioTypes.h"

// Fills frames interleaved frames of block from frames samples of left and of right; left and
// right may be the same buffer.
typedef void (*StereoReader)(const void* left, const void* right, short* block, long frames);
// Writes frames samples to left and to right from frames interleaved frames of block.
typedef void (*StereoWriter)(const short* block, void* left, void* right, long frames);

// The one-pass reader for two channels of that type; null when there is none and the channels
// go through their own readers.
StereoReader StereoReaderForType(ASIOSampleType type);
// The one-pass writer for two channels of that type; null when there is none.
StereoWriter StereoWriterForType(ASIOSampleType type);
