#pragma once
// The header of the demo driver's recording, read the way another program would read it while
// the file is being written.

#include <cstdint>
#include <string>

// The frames the header counts. Answers false when it is not the header of 16-bit stereo at
// 44100 Hz with the data chunk right behind the format, or when it claims more data than the
// file holds.
bool HeaderFrames(const std::wstring& path, uint64_t* frames);
