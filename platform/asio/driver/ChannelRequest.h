#pragma once
// The channels a host's createBuffers asks for, as a driver of the project with perDirection
// inputs and as many outputs reads them from the host's entries.

#include "asio/AsioTypes.h"

// Sets wanted[c] for input c and wanted[perDirection + c] for output c, of 2 * perDirection
// flags that start false. Answers false when an entry names a channel the driver does not have
// or one that an earlier entry named: the call is then refused, whatever wanted holds.
// Thread: host. Real time: no.
bool ReadWantedChannels(const ASIOBufferInfo* bufferInfos, long numChannels, long perDirection,
                        bool* wanted);
