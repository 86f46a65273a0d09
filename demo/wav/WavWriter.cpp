#include "WavWriter.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <io.h>
#include <vector>

namespace {

const uint16_t kFormatPcm = 1;
const uint16_t kFormatFloat = 3;
const uint32_t kHeaderBytes = 44;
// A RIFF size counts the file minus its first 8 bytes in 32 bits.
const uint32_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8);
const size_t kWriteBufferBytes = 64 * 1024;

void Put16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

WavWriter::WavWriter() : file(nullptr), format{WavEncoding::Pcm16, 2, 44100}, dataBytes(0),
                         failed(false), error(0) {}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const wchar_t* newPath, const WavFormat& newFormat) {
    Close();
    if (newFormat.channels < 1 || newFormat.channels > kWavMaxChannels ||
        newFormat.sampleRate <= 0) {
        return false;
    }
    file = _wfopen(newPath, L"wb");
    if (file == nullptr) {
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, kWriteBufferBytes);
    path = newPath;
    format = newFormat;
    dataBytes = 0;
    failed = false;
    error = 0;

    unsigned char header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, kHeaderBytes - 8);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, format.encoding == WavEncoding::Pcm16 ? kFormatPcm : kFormatFloat);
    Put16(header + 22, static_cast<uint16_t>(format.channels));
    Put32(header + 24, static_cast<uint32_t>(format.sampleRate));
    Put32(header + 28, static_cast<uint32_t>(format.sampleRate) * format.BytesPerFrame());
    Put16(header + 32, static_cast<uint16_t>(format.BytesPerFrame()));
    Put16(header + 34, static_cast<uint16_t>(format.BytesPerSample() * 8));
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, 0);
    // On disk at once: a file that is never patched again still reads as a valid, empty WAV.
    if (!WriteBytes(header, sizeof(header)) || std::fflush(file) != 0) {
        Close();
        return false;
    }
    return true;
}

bool WavWriter::WriteBytes(const void* bytes, size_t size) {
    if (failed || file == nullptr) {
        return false;
    }
    if (std::fwrite(bytes, 1, size, file) != size) {
        Fail();
    }
    return !failed;
}

bool WavWriter::Reserve(size_t bytes) {
    if (failed || file == nullptr) {
        return false;
    }
    if (bytes > kMaxDataBytes - dataBytes) {
        failed = true;
        return false;
    }
    return true;
}

bool WavWriter::Write(const int16_t* samples, size_t frames) {
    size_t count = frames * format.channels;
    if (!Reserve(count * format.BytesPerSample())) {
        return false;
    }
    bool written;
    if (format.encoding == WavEncoding::Pcm16) {
        written = WriteBytes(samples, count * sizeof(int16_t));
    } else {
        std::vector<float> converted(count);
        for (size_t i = 0; i < count; ++i) {
            converted[i] = WavSampleToFloat(samples[i]);
        }
        written = WriteBytes(converted.data(), count * sizeof(float));
    }
    if (written) {
        dataBytes += static_cast<uint32_t>(count * format.BytesPerSample());
    }
    return written;
}

bool WavWriter::Write(const float* samples, size_t frames) {
    size_t count = frames * format.channels;
    if (!Reserve(count * format.BytesPerSample())) {
        return false;
    }
    bool written;
    if (format.encoding == WavEncoding::Float32) {
        written = WriteBytes(samples, count * sizeof(float));
    } else {
        std::vector<int16_t> converted(count);
        for (size_t i = 0; i < count; ++i) {
            converted[i] = WavSampleFromFloat(samples[i]);
        }
        written = WriteBytes(converted.data(), count * sizeof(int16_t));
    }
    if (written) {
        dataBytes += static_cast<uint32_t>(count * format.BytesPerSample());
    }
    return written;
}

bool WavWriter::UpdateHeader() {
    if (file == nullptr) {
        return false;
    }
    if (failed) {
        // Only what is whole on disk is counted; the sizes need no new space on the disk.
        if (CutToWholeFrames()) {
            PatchSizes();
        }
        return false;
    }
    if (!PatchSizes()) {
        Fail();
    }
    return !failed;
}

void WavWriter::Fail() {
    failed = true;
    // A write that fills the disk part way answers no useful error: the disk is asked.
    error = errno;
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &available, nullptr,
                            nullptr) &&
        available.QuadPart < kWriteBufferBytes) {
        error = ENOSPC;
    }
}

bool WavWriter::PatchSizes() {
    // A chunk of odd size (16-bit mono with an odd frame count) is followed by a pad byte that
    // the RIFF size counts. It is written past the data and overwritten by the next frames.
    uint32_t pad = dataBytes & 1u;
    unsigned char size[4];
    Put32(size, kHeaderBytes - 8 + dataBytes + pad);
    // The frames still in the buffer first: a seek writes them out too, but the C runtime's seek
    // does not tell when that fails (a full disk), and the sizes would count frames never written.
    bool ok = std::fflush(file) == 0;
    ok = ok && std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
    Put32(size, dataBytes);
    ok = ok && std::fseek(file, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
    long long end = static_cast<long long>(kHeaderBytes) + dataBytes;
    ok = ok && _fseeki64(file, end, SEEK_SET) == 0;
    if (ok && pad != 0) {
        const unsigned char zero = 0;
        ok = std::fwrite(&zero, 1, 1, file) == 1 && _fseeki64(file, end, SEEK_SET) == 0;
    }
    return ok && std::fflush(file) == 0;
}

bool WavWriter::CutToWholeFrames() {
    // The buffer that could not be written is dropped by the flush that fails on it.
    std::fflush(file);
    std::clearerr(file);
    const int descriptor = _fileno(file);
    const long long length = _filelengthi64(descriptor);
    if (length < static_cast<long long>(kHeaderBytes)) {
        return false;
    }
    unsigned long long onDisk = static_cast<unsigned long long>(length) - kHeaderBytes;
    onDisk -= onDisk % format.BytesPerFrame();
    if (onDisk > kMaxDataBytes) {
        onDisk = dataBytes;
    }
    // Cut only when there is a part frame: on a full disk a "cut" to the same size fails.
    const long long whole = static_cast<long long>(kHeaderBytes + onDisk);
    if (whole < length && _chsize_s(descriptor, whole) != 0) {
        return false;
    }
    dataBytes = static_cast<uint32_t>(onDisk);
    return true;
}

bool WavWriter::Close() {
    if (file == nullptr) {
        return !failed;
    }
    bool ok = UpdateHeader();
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    failed = !ok;
    return ok;
}
