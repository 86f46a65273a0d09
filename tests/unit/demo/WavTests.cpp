// The demo's WAV reader and writer: what one writes the other reads back sample for sample, the
// file is valid whenever the header has been patched, and malformed files are refused.
#include <doctest/doctest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "demo/wav/WavReader.h"
#include "demo/wav/WavWriter.h"
#include "tests/support/TestPrograms.h"

namespace {

// Replaces whatever the path held, because "wb" truncates, so one temporary path can serve many
// cases in turn. An empty vector skips the write and leaves a file of zero bytes, which the "empty
// file" case needs.
void WriteFileBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    REQUIRE(file != nullptr);
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    std::fclose(file);
}

// Reads four bytes, lowest first, as RIFF stores its sizes. The top byte is widened to unsigned
// before the shift, since a value of 0x80 or more shifted by 24 would not fit an int. There is no
// bounds check: at + 3 must lie inside the vector.
uint32_t Get32(const std::vector<unsigned char>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Shifts put the low byte first whatever the byte order of the machine: 0xFFFE becomes FE FF.
void Put16(std::vector<unsigned char>& bytes, uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

void Put32(std::vector<unsigned char>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// Copies exactly four characters and no terminator, so a shorter tag has to be filled with spaces,
// as in "fmt " and "id3 ".
void PutTag(std::vector<unsigned char>& bytes, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(tag[i]));
    }
}

// A plain fmt chunk body: tag, channels, rate, byte rate, block align, bits.
std::vector<unsigned char> FormatBody(uint16_t tag, uint16_t channels, uint32_t rate,
                                      uint16_t blockAlign, uint16_t bits) {
    std::vector<unsigned char> body;
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    // The byte rate follows from the arguments, 44100 * 4 = 176400 for 16-bit stereo. The block
    // align itself is taken as given, not computed from channels and bits, so a test can make it
    // disagree with them.
    Put32(body, rate * blockAlign);
    Put16(body, blockAlign);
    Put16(body, bits);
    return body;
}

// The size field and the body are independent, so a chunk can claim more than it holds. The pad
// byte follows the real body length and is not part of the claimed size: a body of 7 bytes takes 8
// + 7 + 1 = 16 bytes in the file.
void PutChunk(std::vector<unsigned char>& file, const char* tag,
              const std::vector<unsigned char>& body, uint32_t claimedSize) {
    PutTag(file, tag);
    Put32(file, claimedSize);
    file.insert(file.end(), body.begin(), body.end());
    if (body.size() & 1) {
        file.push_back(0);
    }
}

// The honest form: the claimed size is the real body length, without the pad byte.
void PutChunk(std::vector<unsigned char>& file, const char* tag,
              const std::vector<unsigned char>& body) {
    PutChunk(file, tag, body, static_cast<uint32_t>(body.size()));
}

// RIFF/WAVE around the given chunks, with a correct RIFF size.
std::vector<unsigned char> RiffFile(const std::vector<unsigned char>& chunks) {
    std::vector<unsigned char> file;
    PutTag(file, "RIFF");
    // The RIFF size leaves out the tag and the size field itself but counts the four bytes of
    // "WAVE". With no chunks it is 4 and the file is 12 bytes long.
    Put32(file, static_cast<uint32_t>(chunks.size() + 4));
    PutTag(file, "WAVE");
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

// The cast to unsigned keeps the two's complement bits, so -2 is stored as FE FF.
std::vector<unsigned char> Pcm16Data(const std::vector<int16_t>& samples) {
    std::vector<unsigned char> body;
    for (int16_t s : samples) {
        Put16(body, static_cast<uint16_t>(s));
    }
    return body;
}

}  // namespace

TEST_CASE("what the writer writes, the reader reads back exactly, for every encoding and width") {
    // The length is given in frames, one sample for each channel; 300 frames of 6 channels make
    // 1800 samples.
    struct RoundTripCase {
        WavEncoding encoding;
        int channels;
        int sampleRate;
        size_t frames;
    };
    const RoundTripCase cases[] = {
        {WavEncoding::Pcm16, 1, 44100, 1001},   // odd data size: needs the pad byte
        {WavEncoding::Pcm16, 2, 44100, 4096},
        {WavEncoding::Pcm16, 6, 48000, 300},
        {WavEncoding::Float32, 1, 22050, 777},
        {WavEncoding::Float32, 2, 44100, 2048},
        {WavEncoding::Float32, 3, 96000, 5},
        {WavEncoding::Pcm16, 2, 44100, 0},      // an empty recording is still a valid file
    };
    std::wstring path = TemporaryPath(L"roundtrip.wav");
    for (const RoundTripCase& c : cases) {
        CAPTURE(static_cast<int>(c.encoding));
        CAPTURE(c.channels);
        CAPTURE(c.frames);
        size_t count = c.frames * c.channels;
        std::vector<int16_t> pcm(count);
        std::vector<float> floats(count);
        for (size_t i = 0; i < count; ++i) {
            // The multiplier is odd, so the pattern does not repeat within 65536 samples, more
            // than the longest case has, and a dropped or shifted sample shows in the comparison.
            // The first values are 13 - 32768 = -32755 and 7932 - 32768 = -24836.
            pcm[i] = static_cast<int16_t>((i * 7919 + 13) % 65536 - 32768);
            floats[i] = static_cast<float>(std::sin(i * 0.01) * 0.9);
        }
        WavFormat format{c.encoding, c.channels, c.sampleRate};
        {
            WavWriter writer;
            REQUIRE(writer.Open(path.c_str(), format));
            // Written in two uneven pieces, as a streaming writer sees them.
            size_t first = c.frames / 3;
            // Write counts frames while the pointer moves in samples, hence the factor of channels
            // in the second call. For 1001 frames the pieces are 333 and 668. In the empty case
            // both calls pass 0 frames, with a pointer that may be null, and must still succeed.
            if (c.encoding == WavEncoding::Pcm16) {
                CHECK(writer.Write(pcm.data(), first));
                CHECK(writer.Write(pcm.data() + first * c.channels, c.frames - first));
            } else {
                CHECK(writer.Write(floats.data(), first));
                CHECK(writer.Write(floats.data() + first * c.channels, c.frames - first));
            }
            CHECK(writer.FramesWritten() == c.frames);
            CHECK(writer.Close());
        }

        std::vector<unsigned char> bytes = ReadFileBytes(path);
        size_t dataBytes = count * format.BytesPerSample();
        // The fixed 44 bytes are 12 for the RIFF header, 8 + 16 for the fmt chunk and 8 for the
        // data chunk's header; 4096 frames of 16-bit stereo give 44 + 16384 = 16428. This is a
        // REQUIRE because the next checks index into these bytes without bounds checks.
        REQUIRE(bytes.size() == 44 + dataBytes + (dataBytes & 1));
        CHECK(Get32(bytes, 4) == bytes.size() - 8);
        // Offset 40 is the data size only while the writer puts a 16-byte fmt chunk first and the
        // data chunk directly after it. Another chunk or a longer fmt body would move it.
        CHECK(Get32(bytes, 40) == dataBytes);

        WavReader reader;
        REQUIRE_MESSAGE(reader.Open(path.c_str()), reader.Error());
        CHECK(reader.Format().encoding == c.encoding);
        CHECK(reader.Format().channels == c.channels);
        CHECK(reader.Format().sampleRate == c.sampleRate);
        REQUIRE(reader.FrameCount() == c.frames);
        if (c.encoding == WavEncoding::Pcm16) {
            // The buffer has room for one frame more than the file holds, because the read below
            // asks for that extra frame. The reader must cut the request to what is there and
            // return the real count.
            std::vector<int16_t> back(count + c.channels, 0x5555);
            CHECK(reader.Read(back.data(), c.frames + 1) == c.frames);
            CHECK(std::memcmp(back.data(), pcm.data(), count * sizeof(int16_t)) == 0);
        } else {
            std::vector<float> back(count + c.channels);
            CHECK(reader.Read(back.data(), c.frames + 1) == c.frames);
            CHECK(std::memcmp(back.data(), floats.data(), count * sizeof(float)) == 0);
        }
        float after[64];
        // At the end of the data a read returns 0 frames. The buffer is float for every encoding,
        // so this also asks a 16-bit file for float samples.
        CHECK(reader.Read(after, 1) == 0);
        if (c.frames > 0) {
            REQUIRE(reader.Rewind());
            // One frame of the widest case, 6 channels, fits here. A float file is read as 16-bit
            // on purpose, so the expected value goes through the same conversion function.
            int16_t firstFrame[8] = {};
            CHECK(reader.Read(firstFrame, 1) == 1);
            if (c.encoding == WavEncoding::Pcm16) {
                CHECK(firstFrame[0] == pcm[0]);
            } else {
                CHECK(firstFrame[0] == WavSampleFromFloat(floats[0]));
            }
        }
    }
    DeleteFileW(path.c_str());
}

TEST_CASE("samples convert between 16-bit and float exactly one way and saturating the other") {
    struct ConversionCase { float value; int16_t expected; };
    // The scale is 32768, so 0.5 gives 16384, while 1.0 would give 32768 and is held at 32767. The
    // values of 1/65536 land on exactly half a step and show that halves round away from zero, to
    // 1 and -1. NaN becomes 0.
    const ConversionCase cases[] = {
        {0.0f, 0}, {0.5f, 16384}, {-1.0f, -32768}, {1.0f, 32767}, {2.5f, 32767},
        {-7.0f, -32768}, {1.0f / 65536.0f, 1}, {-1.0f / 65536.0f, -1},
        {std::nanf(""), 0},
    };
    for (const ConversionCase& c : cases) {
        CAPTURE(c.value);
        CHECK(WavSampleFromFloat(c.value) == c.expected);
    }
    // The step of 97 samples the range from -32768 to 32707. Every value tried must survive the
    // trip to float and back unchanged.
    for (int s = -32768; s <= 32767; s += 97) {
        CHECK(WavSampleFromFloat(WavSampleToFloat(static_cast<int16_t>(s))) == s);
    }

    // Written as float into a 16-bit file, read back as 16-bit: the same saturation applies.
    std::wstring path = TemporaryPath(L"convert.wav");
    const float loud[4] = {1.5f, -1.5f, 0.25f, -0.25f};
    {
        // There is no call to Close here: the writer goes out of scope before the reader opens the
        // file, so its destruction alone must leave both frames readable.
        WavWriter writer;
        REQUIRE(writer.Open(path.c_str(), WavFormat{WavEncoding::Pcm16, 2, 44100}));
        CHECK(writer.Write(loud, 2));
    }
    WavReader reader;
    REQUIRE(reader.Open(path.c_str()));
    int16_t back[4] = {};
    CHECK(reader.Read(back, 2) == 2);
    CHECK(back[0] == 32767);
    CHECK(back[1] == -32768);
    CHECK(back[2] == 8192);
    CHECK(back[3] == -8192);
    DeleteFileW(path.c_str());
}

// The writer stays open through all rounds while a fresh reader opens the same path in each. The
// counts of 100, 200 and 300 frames show that writing after a header update appends and does not
// overwrite earlier audio.
TEST_CASE("a file being written is valid after each header update, and writing goes on after it") {
    std::wstring path = TemporaryPath(L"update.wav");
    const int16_t frame[2] = {1000, -1000};
    WavWriter writer;
    REQUIRE(writer.Open(path.c_str(), WavFormat{WavEncoding::Pcm16, 2, 44100}));
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            REQUIRE(writer.Write(frame, 1));
        }
        REQUIRE(writer.UpdateHeader());
        // Another reader sees a complete file while the writer keeps it open.
        WavReader reader;
        REQUIRE_MESSAGE(reader.Open(path.c_str()), reader.Error());
        CHECK(reader.FrameCount() == static_cast<uint64_t>(100 * round));
        int16_t last[2] = {};
        // Two samples for each of the 100 * round stereo frames. The last frame is then compared
        // too, since a correct count alone would not show that the newest samples had reached the
        // file.
        std::vector<int16_t> all(200 * round);
        CHECK(reader.Read(all.data(), 100 * round) == static_cast<size_t>(100 * round));
        std::memcpy(last, &all[all.size() - 2], sizeof(last));
        CHECK(last[0] == 1000);
        CHECK(last[1] == -1000);
    }
    CHECK(writer.Close());
    DeleteFileW(path.c_str());
}

TEST_CASE("the reader skips chunks it does not know and accepts the extensible format") {
    std::wstring path = TemporaryPath(L"chunks.wav");
    const std::vector<int16_t> samples = {1, -2, 3, -4, 5, -6};

    std::vector<unsigned char> chunks;
    // If the reader ignored the pad byte after these 7 bytes, it would look for the next chunk one
    // byte too early and miss "fmt ".
    PutChunk(chunks, "JUNK", std::vector<unsigned char>(7, 0xAA));  // odd: padded
    PutChunk(chunks, "fmt ", FormatBody(1, 2, 44100, 4, 16));
    PutChunk(chunks, "LIST", std::vector<unsigned char>(12, 0x11));
    PutChunk(chunks, "data", Pcm16Data(samples));
    // This chunk comes after the audio and must not be counted as part of it: the 12 data bytes at
    // 4 bytes a frame give exactly 3 frames.
    PutChunk(chunks, "id3 ", std::vector<unsigned char>(3, 0x22));
    WriteFileBytes(path, RiffFile(chunks));
    {
        WavReader reader;
        REQUIRE_MESSAGE(reader.Open(path.c_str()), reader.Error());
        CHECK(reader.FrameCount() == 3);
        int16_t back[6] = {};
        CHECK(reader.Read(back, 3) == 3);
        CHECK(std::memcmp(back, samples.data(), sizeof(back)) == 0);
    }

    // WAVE_FORMAT_EXTENSIBLE with the float subformat, data chunk before nothing else.
    std::vector<unsigned char> extensible = FormatBody(0xFFFE, 1, 48000, 4, 32);
    // The extension has 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
    // subformat. With the plain 16 bytes and this length field the fmt body comes to 40 bytes. The
    // reader has to take the encoding from the subformat, as the outer tag only says that the
    // format is extensible.
    Put16(extensible, 22);
    Put16(extensible, 32);
    Put32(extensible, 4);
    const unsigned char floatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    extensible.insert(extensible.end(), floatGuid, floatGuid + 16);
    std::vector<unsigned char> floatData;
    const float values[2] = {0.5f, -0.25f};
    // The floats are copied as they lie in memory, which matches the file because Windows machines
    // are little-endian.
    floatData.insert(floatData.end(), reinterpret_cast<const unsigned char*>(values),
                     reinterpret_cast<const unsigned char*>(values) + sizeof(values));
    chunks.clear();
    PutChunk(chunks, "fmt ", extensible);
    PutChunk(chunks, "data", floatData);
    WriteFileBytes(path, RiffFile(chunks));
    {
        WavReader reader;
        REQUIRE_MESSAGE(reader.Open(path.c_str()), reader.Error());
        CHECK(reader.Format().encoding == WavEncoding::Float32);
        CHECK(reader.Format().sampleRate == 48000);
        float back[2] = {};
        CHECK(reader.Read(back, 2) == 2);
        CHECK(back[0] == 0.5f);
        CHECK(back[1] == -0.25f);
    }
    DeleteFileW(path.c_str());
}

TEST_CASE("malformed files are refused, or read only as far as they really go") {
    const std::vector<unsigned char> fmt16 = FormatBody(1, 2, 44100, 4, 16);
    const std::vector<unsigned char> data4 = Pcm16Data({1, 2, 3, 4, 5, 6, 7, 8});

    // Joins the parts in the order given and wraps them with a correct RIFF size, so a wrong size
    // inside a chunk stays the case's own.
    auto withChunks = [](std::initializer_list<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> chunks;
        for (const auto& part : parts) {
            chunks.insert(chunks.end(), part.begin(), part.end());
        }
        return RiffFile(chunks);
    };
    auto chunk = [](const char* tag, const std::vector<unsigned char>& body, uint32_t claimed) {
        std::vector<unsigned char> bytes;
        PutChunk(bytes, tag, body, claimed);
        return bytes;
    };
    auto fullChunk = [&](const char* tag, const std::vector<unsigned char>& body) {
        return chunk(tag, body, static_cast<uint32_t>(body.size()));
    };

    std::vector<unsigned char> notRiff = withChunks({fullChunk("fmt ", fmt16)});
    std::memcpy(notRiff.data(), "RIFX", 4);
    std::vector<unsigned char> notWave = withChunks({fullChunk("fmt ", fmt16)});
    // The form type follows the 4-byte tag and the 4-byte size, so it sits at offset 8.
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    std::vector<unsigned char> truncatedFmt = withChunks({fullChunk("fmt ", fmt16)});
    // The file shrinks from 36 to 30 bytes, which leaves 10 of the 16 bytes the fmt chunk still
    // claims.
    truncatedFmt.resize(truncatedFmt.size() - 6);

    // The flag tells whether Open must succeed; the frame count is compared only then and is 0 in
    // the refused cases.
    struct MalformedCase {
        const char* name;
        std::vector<unsigned char> bytes;
        bool opens;
        uint64_t frames;  // when it opens
    };
    // Overruns are judged by chunk. A data chunk that claims too much, after a good fmt chunk, is
    // read as far as the file goes: 16 bytes at 4 a frame give 4 frames. Other chunks that run
    // past the end refuse the file. A partial frame is dropped: five samples are 10 bytes, so 2
    // frames count and 2 bytes are left over.
    const MalformedCase cases[] = {
        {"empty file", {}, false, 0},
        {"shorter than the RIFF header", {'R', 'I', 'F', 'F', 4, 0}, false, 0},
        {"not RIFF", notRiff, false, 0},
        {"RIFF but not WAVE", notWave, false, 0},
        {"no chunks at all", RiffFile({}), false, 0},
        {"fmt but no data", withChunks({fullChunk("fmt ", fmt16)}), false, 0},
        {"data but no fmt", withChunks({fullChunk("data", data4)}), false, 0},
        {"fmt after a truncated data chunk",
         withChunks({chunk("data", data4, 1000), fullChunk("fmt ", fmt16)}), false, 0},
        {"fmt chunk cut off by the end of the file", truncatedFmt, false, 0},
        {"fmt chunk too small", withChunks({fullChunk("fmt ", std::vector<unsigned char>(
                                               fmt16.begin(), fmt16.begin() + 14)),
                                            fullChunk("data", data4)}),
         false, 0},
        {"fmt claims 4 GiB", withChunks({chunk("fmt ", fmt16, 0xFFFFFFF0u)}), false, 0},
        {"unknown chunk runs past the end",
         withChunks({fullChunk("fmt ", fmt16), chunk("LIST", {1, 2, 3, 4}, 0x7FFFFFFF)}), false,
         0},
        {"two fmt chunks",
         withChunks({fullChunk("fmt ", fmt16), fullChunk("fmt ", fmt16),
                     fullChunk("data", data4)}),
         false, 0},
        {"8-bit PCM", withChunks({fullChunk("fmt ", FormatBody(1, 2, 44100, 2, 8)),
                                  fullChunk("data", data4)}),
         false, 0},
        {"24-bit PCM", withChunks({fullChunk("fmt ", FormatBody(1, 2, 44100, 6, 24)),
                                   fullChunk("data", data4)}),
         false, 0},
        {"64-bit float", withChunks({fullChunk("fmt ", FormatBody(3, 1, 44100, 8, 64)),
                                     fullChunk("data", data4)}),
         false, 0},
        {"compressed", withChunks({fullChunk("fmt ", FormatBody(2, 2, 44100, 4, 16)),
                                   fullChunk("data", data4)}),
         false, 0},
        {"zero channels", withChunks({fullChunk("fmt ", FormatBody(1, 0, 44100, 0, 16)),
                                      fullChunk("data", data4)}),
         false, 0},
        {"block align disagrees",
         withChunks({fullChunk("fmt ", FormatBody(1, 2, 44100, 2, 16)),
                     fullChunk("data", data4)}),
         false, 0},
        {"zero sample rate", withChunks({fullChunk("fmt ", FormatBody(1, 2, 0, 4, 16)),
                                         fullChunk("data", data4)}),
         false, 0},
        {"extensible too short",
         withChunks({fullChunk("fmt ", FormatBody(0xFFFE, 2, 44100, 4, 16)),
                     fullChunk("data", data4)}),
         false, 0},
        // A recording that was never closed: sizes of 0 in the RIFF header, data size too big.
        {"data size larger than the file",
         withChunks({fullChunk("fmt ", fmt16), chunk("data", data4, 0xFFFFFFFFu)}), true, 4},
        {"data ends in half a frame",
         withChunks({fullChunk("fmt ", fmt16),
                     fullChunk("data", Pcm16Data({1, 2, 3, 4, 5}))}),
         true, 2},
        {"empty data chunk", withChunks({fullChunk("fmt ", fmt16), fullChunk("data", {})}), true,
         0},
    };
    std::wstring path = TemporaryPath(L"malformed.wav");
    for (const MalformedCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        WriteFileBytes(path, c.bytes);
        // A new reader for each case, so neither an error text nor a position carries over from
        // the file before.
        WavReader reader;
        bool opened = reader.Open(path.c_str());
        CHECK(opened == c.opens);
        if (opened) {
            CHECK(reader.FrameCount() == c.frames);
            // Room for the 32 stereo frames requested below. The files that open are all stereo
            // and hold at most 4 frames, so the read has to stop at the real end.
            std::vector<int16_t> samples(64);
            CHECK(reader.Read(samples.data(), 32) == c.frames);
        } else {
            // A refusal must leave an error text, and a read from the refused reader must deliver
            // nothing.
            CHECK_FALSE(reader.Error().empty());
            int16_t samples[4];
            CHECK(reader.Read(samples, 2) == 0);
        }
    }
    WavReader reader;
    CHECK_FALSE(reader.Open(TemporaryPath(L"does-not-exist.wav").c_str()));
    DeleteFileW(path.c_str());
}

// One writer goes through all the failed opens, so the last two checks also show that no failure
// left it half open.
TEST_CASE("the writer refuses formats it cannot describe and paths it cannot create") {
    WavWriter writer;
    std::wstring path = TemporaryPath(L"refused.wav");
    CHECK_FALSE(writer.Open(path.c_str(), WavFormat{WavEncoding::Pcm16, 0, 44100}));
    CHECK_FALSE(writer.Open(path.c_str(), WavFormat{WavEncoding::Pcm16, 2, 0}));
    // One channel above the limit, with an otherwise valid format, so only the channel count can
    // be the reason.
    CHECK_FALSE(writer.Open(path.c_str(), WavFormat{WavEncoding::Float32, kWavMaxChannels + 1,
                                                    44100}));
    // The format is one the writer accepts elsewhere, so the refusal must come from the path. This
    // relies on the directory not existing on the machine that runs the test.
    CHECK_FALSE(writer.Open(L"Z:\\no\\such\\directory\\x.wav",
                            WavFormat{WavEncoding::Pcm16, 2, 44100}));
    const int16_t frame[2] = {1, 2};
    CHECK_FALSE(writer.Write(frame, 1));
    CHECK_FALSE(writer.IsOpen());
}
