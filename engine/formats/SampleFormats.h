#pragma once
// Conversion between the driver's sample types and the engine's 16-bit samples. Each driver
// channel gets one reader or writer, chosen by its sample type once at set-up; the block path
// then calls it without looking at the type again. Readers keep the upper 16 bits of integer
// samples (truncated, no rounding); floats map +-1.0 to full scale (32768) and are clipped.

#include "asio/AsioTypes.h"

// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// Fills frames 16-bit samples of row from frames driver samples at source.
typedef void (*SampleReader)(const void* source, short* row, long frames);
// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// Writes frames driver samples at target from frames 16-bit samples of row.
typedef void (*SampleWriter)(const short* row, void* target, long frames);

// Thread: GUI. Real time: no. The reader for a channel of that type; ReadSilence for DSD and
// unknown types.
SampleReader ReaderForType(ASIOSampleType type);
// Thread: GUI. Real time: no. The writer for a channel of that type; WriteNothing for DSD and
// unknown types.
SampleWriter WriterForType(ASIOSampleType type);

// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// Every row sample 0, whatever the source (which may be null).
void ReadSilence(const void* source, short* row, long frames);
// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// Leaves the target as it is (which may be null).
void WriteNothing(const short* row, void* target, long frames);

// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// block[2i] = left[i], block[2i + 1] = right[i]; left and right may be the same row.
void InterleaveRows(const short* left, const short* right, short* block, long frames);
// Thread: driver. Real time: yes (no lock, no allocation, no system call).
// The inverse: left[i] = block[2i], right[i] = block[2i + 1].
void DeinterleaveBlock(const short* block, short* left, short* right, long frames);
