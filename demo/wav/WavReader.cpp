/*
 * Reads 16-bit PCM or 32-bit float WAV files and delivers frames in either sample type. Open walks
 * the chunks, has ParseFormat check the fmt chunk, and leaves the file positioned at the first
 * sample. Both Read overloads fetch bytes through ReadRaw into the shared buffer raw and convert
 * from there. framePosition follows the file position, so whatever seeks in the data must update
 * it too. Failures while opening go through Fail, which closes the file and keeps the reason.
 */
#include "WavReader.h"

#include <cstring>

namespace {

const uint16_t kFormatPcm = 1;
const uint16_t kFormatFloat = 3;
const uint16_t kFormatExtensible = 0xFFFE;
// The tail shared by the KSDATAFORMAT_SUBTYPE GUIDs; the first two bytes carry the format tag.
const unsigned char kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Bounds the size a file can claim for its fmt chunk, and with it the stack buffer in Open.
const uint32_t kMaxFormatBytes = 1024;
const size_t kReadBufferBytes = 256 * 1024;

uint16_t Get16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// WAV numbers are little-endian. The bytes are widened to unsigned before shifting, because a top
// byte of 0x80 or more shifted by 24 would overflow an int.
uint32_t Get32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

// The format starts out valid, so BytesPerFrame is 4 and not zero even before the first Open.
WavReader::WavReader()
    : file(nullptr), format{WavEncoding::Pcm16, 2, 44100}, dataOffset(0), frameCount(0),
      framePosition(0) {}

WavReader::~WavReader() { Close(); }

// May be called repeatedly. It leaves error, format and the buffer raw as they are; with the
// counts at zero there is nothing left to read.
void WavReader::Close() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    frameCount = framePosition = dataOffset = 0;
}

// Returns false so that callers can fail in one statement. Close does not touch error, so the
// reason outlives the file.
bool WavReader::Fail(const char* reason) {
    Close();
    error = reason;
    return false;
}

// Accepts fmt and data in either order and skips other chunks. The walk stops once both are found,
// so what follows them is not examined.
bool WavReader::Open(const wchar_t* path) {
    Close();
    error.clear();
    file = _wfopen(path, L"rb");
    if (file == nullptr) {
        return Fail("cannot open the file");
    }
    // Large reads: a player that reads block by block then asks the system every second or so.
    std::setvbuf(file, nullptr, _IOFBF, kReadBufferBytes);
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return Fail("cannot read the file");
    }
    long long fileSize = _ftelli64(file);
    if (fileSize < 0 || _fseeki64(file, 0, SEEK_SET) != 0) {
        return Fail("cannot read the file");
    }

    unsigned char header[12];
    if (fileSize < 12 || std::fread(header, 1, 12, file) != 12) {
        return Fail("too short for a RIFF header");
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return Fail("not a RIFF WAVE file");
    }
    // The RIFF size may disagree with the file (never patched, or trailing bytes): the chunks
    // are bounded by the file itself.
    long long end = fileSize;
    long long position = 12;
    bool haveFormat = false;
    bool haveData = false;
    uint64_t dataBytes = 0;
    while (!(haveFormat && haveData)) {
        unsigned char chunk[8];
        // The difference is signed on purpose: the padding after an odd-sized last chunk can put
        // position one byte past end, giving -1 here.
        if (end - position < 8) {
            return Fail(haveFormat ? "no data chunk" : "no fmt chunk");
        }
        if (_fseeki64(file, position, SEEK_SET) != 0 || std::fread(chunk, 1, 8, file) != 8) {
            return Fail("cannot read a chunk header");
        }
        uint32_t size = Get32(chunk + 4);
        long long body = position + 8;
        long long available = end - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFormat) {
                return Fail("more than one fmt chunk");
            }
            // 16 bytes are the least ParseFormat reads without checking the size again.
            if (size < 16 || size > kMaxFormatBytes || size > available) {
                return Fail("fmt chunk of impossible size");
            }
            unsigned char bytes[kMaxFormatBytes];
            if (std::fread(bytes, 1, size, file) != size) {
                return Fail("cannot read the fmt chunk");
            }
            // ParseFormat has already called Fail with its own reason, so it is not replaced here.
            if (!ParseFormat(bytes, size)) {
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (haveData) {
                return Fail("more than one data chunk");
            }
            // Only the place is noted, since the size of a frame may not be known yet. With a
            // 16-byte fmt chunk first, its body is at 20, the data header at 36 and the samples at
            // 44.
            dataOffset = static_cast<uint64_t>(body);
            // A recording cut short claims more than there is; read what is there.
            dataBytes = size <= available ? size : static_cast<uint64_t>(available);
            haveData = true;
        } else if (size > available) {
            return Fail("chunk runs past the end of the file");
        }
        if (size > available) {
            break;  // only a truncated data chunk gets here; nothing can follow it
        }
        // Chunks start at even offsets, so an odd size is followed by one padding byte: a body at
        // 20 of size 5 puts the next chunk at 26.
        position = body + size + (size & 1u);
    }
    if (!haveFormat) {
        return Fail("no fmt chunk before the end of the file");
    }
    // The division drops an incomplete last frame: 1002 bytes of 16-bit stereo are 250 frames.
    frameCount = dataBytes / format.BytesPerFrame();
    framePosition = 0;
    // Needed when the fmt chunk came after the data, as the file then stands behind the fmt chunk.
    if (_fseeki64(file, static_cast<long long>(dataOffset), SEEK_SET) != 0) {
        return Fail("cannot seek to the data");
    }
    return true;
}

// Checks the chunk and fills format. The caller guarantees at least 16 bytes; the extensible
// fields beyond them are read only after the size check below.
bool WavReader::ParseFormat(const unsigned char* bytes, uint32_t size) {
    uint16_t tag = Get16(bytes);
    uint16_t channels = Get16(bytes + 2);
    uint32_t rate = Get32(bytes + 4);
    uint16_t blockAlign = Get16(bytes + 12);
    uint16_t bits = Get16(bytes + 14);
    if (tag == kFormatExtensible) {
        // cbSize (2), valid bits (2), channel mask (4), subformat GUID (16)
        if (size < 40 || Get16(bytes + 16) < 22) {
            return Fail("extensible fmt chunk too short");
        }
        if (std::memcmp(bytes + 26, kSubtypeTail, sizeof(kSubtypeTail)) != 0) {
            return Fail("unknown extensible subformat");
        }
        // From here an extensible file is treated like a plain one with the same tag.
        tag = Get16(bytes + 24);
    }
    if (tag == kFormatPcm && bits == 16) {
        format.encoding = WavEncoding::Pcm16;
    } else if (tag == kFormatFloat && bits == 32) {
        format.encoding = WavEncoding::Float32;
    } else {
        char reason[96];
        if (tag == kFormatPcm || tag == kFormatFloat) {
            std::snprintf(reason, sizeof(reason), "%u-bit %s (16-bit PCM and 32-bit float only)",
                          static_cast<unsigned>(bits), tag == kFormatPcm ? "PCM" : "float");
        } else {
            std::snprintf(reason, sizeof(reason),
                          "encoding 0x%04X (16-bit PCM and 32-bit float only)",
                          static_cast<unsigned>(tag));
        }
        return Fail(reason);
    }
    if (channels < 1 || channels > kWavMaxChannels) {
        char reason[64];
        std::snprintf(reason, sizeof(reason), "%u channels (1 to %d only)",
                      static_cast<unsigned>(channels),
                      kWavMaxChannels);
        return Fail(reason);
    }
    // The upper bound also makes the cast to int below lossless.
    if (rate == 0 || rate > 1000000) {
        return Fail("impossible sample rate");
    }
    format.channels = channels;
    format.sampleRate = static_cast<int>(rate);
    // Must follow the assignments above, because BytesPerFrame uses the new encoding and channel
    // count. Six channels of float, for example, need a block alignment of 24.
    if (blockAlign != format.BytesPerFrame()) {
        return Fail("block alignment does not match channels and sample size");
    }
    return true;
}

// Fills raw from its start with up to the given number of frames and returns how many whole ones
// arrived: 0 at the end of the data or with no file open.
size_t WavReader::ReadRaw(size_t frames) {
    if (file == nullptr) {
        return 0;
    }
    // Limiting the request to what is left keeps chunks behind the data from being read as
    // samples.
    uint64_t left = frameCount - framePosition;
    if (frames > left) {
        frames = static_cast<size_t>(left);
    }
    size_t bytes = frames * format.BytesPerFrame();
    // The buffer grows but never shrinks, so only a request larger than those before it allocates.
    if (raw.size() < bytes) {
        raw.resize(bytes);
    }
    size_t got = bytes == 0 ? 0 : std::fread(raw.data(), 1, bytes, file);
    frames = got / format.BytesPerFrame();
    framePosition += frames;
    return frames;
}

// samples must have room for frames times the channel count. The result counts frames, not
// samples, and is smaller than asked for near the end.
size_t WavReader::Read(int16_t* samples, size_t frames) {
    size_t got = ReadRaw(frames);
    size_t count = got * format.channels;
    if (format.encoding == WavEncoding::Pcm16) {
        std::memcpy(samples, raw.data(), count * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < count; ++i) {
            float value;
            // Copying the bytes avoids reading a float through a pointer into a byte buffer.
            std::memcpy(&value, raw.data() + i * 4, 4);
            samples[i] = WavSampleFromFloat(value);
        }
    }
    return got;
}

size_t WavReader::Read(float* samples, size_t frames) {
    size_t got = ReadRaw(frames);
    size_t count = got * format.channels;
    if (format.encoding == WavEncoding::Float32) {
        std::memcpy(samples, raw.data(), count * sizeof(float));
    } else {
        for (size_t i = 0; i < count; ++i) {
            int16_t value;
            std::memcpy(&value, raw.data() + i * 2, 2);
            samples[i] = WavSampleToFloat(value);
        }
    }
    return got;
}

// Plays the same data again without parsing the header. If the seek fails, framePosition keeps its
// value.
bool WavReader::Rewind() {
    if (file == nullptr || _fseeki64(file, static_cast<long long>(dataOffset), SEEK_SET) != 0) {
        return false;
    }
    framePosition = 0;
    return true;
}

// Enlarges raw ahead of time so that later reads of up to this many frames do not allocate. Call
// it after Open: 4096 stereo frames take 16384 bytes as 16-bit PCM but 32768 as float.
void WavReader::ReserveFrames(size_t frames) {
    if (raw.size() < frames * format.BytesPerFrame()) {
        raw.resize(frames * format.BytesPerFrame());
    }
}
