/*
 * Takes the 44 header bytes and the file's present length through one handle, then checks the
 * fields against each other and against that length.
 */
#include "RecordingHeader.h"

#include <cstdio>
#include <cstring>

bool HeaderFrames(const std::wstring& path, uint64_t* frames) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char header[44] = {};
    bool read = std::fread(header, 1, 44, file) == 44;
    _fseeki64(file, 0, SEEK_END);
    long long size = _ftelli64(file);
    std::fclose(file);
    auto get32 = [&](int at) {
        return static_cast<uint32_t>(header[at]) | (static_cast<uint32_t>(header[at + 1]) << 8) |
               (static_cast<uint32_t>(header[at + 2]) << 16) |
               (static_cast<uint32_t>(header[at + 3]) << 24);
    };
    uint32_t data = get32(40);
    // The RIFF size leaves out its own first 8 bytes, so it is the other 36 header bytes plus the
    // data.
    bool valid = read && std::memcmp(header, "RIFF", 4) == 0 &&
                 std::memcmp(header + 8, "WAVEfmt ", 8) == 0 && get32(24) == 44100 &&
                 header[22] == 2 && header[34] == 16 && std::memcmp(header + 36, "data", 4) == 0 &&
                 get32(4) == 36 + data && data % 4 == 0 &&
                 44 + static_cast<long long>(data) <= size;
    *frames = data / 4;
    return valid;
}
