// The demo driver, loaded the way the program loads it: registered under a name in the prefix,
// created through the host library, streamed with callbacks of the test's own. What goes into
// its inputs and what it records from its outputs is checked sample by sample.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/ProductNames.h"
#include "tools/DemoStatusLink.h"
#include "tests/support/RecordingHeader.h"
#include "tests/support/TestPrograms.h"
#include "demo/wav/WavReader.h"
#include "demo/wav/WavWriter.h"
#include "asio/HeldBackMessage.h"
#include "asio/host/AsioHost.h"

namespace {

// A name of its own, so these tests never touch the name the program looks for.
const wchar_t* const kTestName = L"Kelvan Demo Driver (test)";
// The one block size the driver accepts. At 44100 Hz a block of 512 frames lasts about 11.6 ms,
// which the timing tests below build on.
const long kFrames = 512;
const double kRate = 44100.0;

// The registration, through the same tool the run script uses.
class DemoRegistration {
public:
    // Looks for the class key before running the tool, because afterwards the key would exist in
    // either case and the destructor could no longer tell whose it is.
    DemoRegistration() {
        HKEY key = nullptr;
        std::wstring classKey = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") +
                                kDemoDriverClassIdText;
        classExisted = RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &key) ==
                       ERROR_SUCCESS;
        // The handle is set only when the key was opened, so a failed look-up leaves nothing to
        // close.
        if (key != nullptr) {
            RegCloseKey(key);
        }
        // The tool's exit code 0 counts as success. The constructor only records the outcome; the
        // tests require it before they open the driver.
        registered = RunProgram(Tool(), {L"add", kTestName, kDemoDriverClassIdText,
                                         TestBinaryDirectory() + L"\\demodriver.dll"}) == 0;
    }
    ~DemoRegistration() {
        // The run script may have registered the same class for the program: leave it then.
        if (classExisted) {
            RunProgram(Tool(), {L"remove", kTestName});
        } else {
            RunProgram(Tool(), {L"remove", kTestName, kDemoDriverClassIdText});
        }
    }
    bool registered;

private:
    static std::wstring Tool() { return TestBinaryDirectory() + L"\\regdriver.exe"; }
    // Set once, before the registration, and read by the destructor to choose between removing the
    // name alone and removing the class with it.
    bool classExisted;
};

// What the test's host does per block, and what it saw.
struct Host {
    // Each entry has two halves, and the index passed to the callback picks the one to work on.
    // StartStreaming fills the entries anew for each run.
    ASIOBufferInfo buffers[4];  // inputs 0 and 1, outputs 0 and 1
    ASIOSampleType type;
    bool offerTimeInfo;
    bool callOutputReady;
    bool transform;  // outputs = (input 1, input 0 / 2); otherwise outputs = inputs
    double rate;     // the rate the driver should run at (and say in its time info)
    // The event reached is set when the block count equals this number. Tests that stop by another
    // sign pass LONG_MAX.
    long targetBlocks;
    // A manual-reset event made once by Startup and reset by StartStreaming, so one run's signal
    // does not end the wait of the next.
    HANDLE reached;
    DWORD mainThread;
    // Written in the callbacks and read by the test's thread while blocks still arrive, hence
    // atomic, as are the three counters that follow.
    std::atomic<long> blocks;
    // Also counts blocks for which the driver gave no valid position, since the callbacks then
    // pass -1.
    std::atomic<long> positionErrors;
    std::atomic<long> onMainThread;
    std::atomic<long> timeInfoBlocks;
    // Not atomic: the two tick values are written before the event reached is set and read after
    // the wait for it and the stop.
    long long firstBlockTicks;
    long long targetTicks;
    // A host whose plug-in looks ahead by holdBlocks whole blocks (Int32LSB only): its outputs
    // are silence for the first holdBlocks blocks, then the stream of outputs, held back by as
    // many blocks, and it tells the driver which blocks were held back (HeldBackMessage.h).
    // holdBlocks -1: it holds everything back, for good. answersEverything: a host that answers
    // 1 to every message and writes nothing, as some do.
    long holdBlocks;
    bool answersEverything;
    std::vector<int32_t> held[2];  // holdBlocks + 1 blocks of each output, a ring
    // Set by HoldBack for the current block and handed to the driver when it asks through
    // OnAsioMessage.
    long lastHeld;                 // frames of the last block held back
};
// Global because the ASIO callbacks have no parameter that could carry a pointer to the test's own
// state.
Host host;

// The outputs of block as the holding host plays them: those of holdBlocks blocks before.
void HoldBack(long block, int32_t* out0, int32_t* out1) {
    int32_t* outputs[2] = {out0, out1};
    if (host.holdBlocks < 0) {
        for (int c = 0; c < 2; ++c) {
            std::fill(outputs[c], outputs[c] + kFrames, 0);
        }
        host.lastHeld = kFrames;
        return;
    }
    // One slot more than the delay, so the block just saved does not overwrite the one due now.
    // With holdBlocks 3 there are 4 slots: block 5 is saved in slot 1, and block 2 is played from
    // slot 2.
    const long slots = host.holdBlocks + 1;
    for (int c = 0; c < 2; ++c) {
        // The save has to come before the branch below, which overwrites the output.
        std::copy(outputs[c], outputs[c] + kFrames, host.held[c].begin() + (block % slots) * kFrames);
        if (block < host.holdBlocks) {
            std::fill(outputs[c], outputs[c] + kFrames, 0);
        } else {
            auto from = host.held[c].begin() + ((block - host.holdBlocks) % slots) * kFrames;
            std::copy(from, from + kFrames, outputs[c]);
        }
    }
    // With holdBlocks 3, blocks 0 to 2 report 512 frames held back, and from block 3 on the report
    // is 0.
    host.lastHeld = block < host.holdBlocks ? kFrames : 0;
}

// Raw counter units; the period test divides by QueryPerformanceFrequency to get seconds.
long long Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Both buffer-switch callbacks end up here. It checks the position, computes the outputs from the
// inputs, and counts the block last, so a thread that reads the count sees only blocks whose
// outputs are written.
void ProcessBlock(long index, long long position) {
    long block = host.blocks.load();
    if (block == 0) {
        host.firstBlockTicks = Ticks();
    }
    // Block n must start at frame n * 512, for example block 3 at 1536. A skipped or repeated
    // block, or a position of -1, counts as an error.
    if (position != static_cast<long long>(block) * kFrames) {
        ++host.positionErrors;
    }
    // Streaming callbacks are expected on a thread of the driver's, not on the one that called
    // ASIOStart.
    if (GetCurrentThreadId() == host.mainThread) {
        ++host.onMainThread;
    }
    if (host.type == ASIOSTInt32LSB) {
        const int32_t* in0 = static_cast<const int32_t*>(host.buffers[0].buffers[index]);
        const int32_t* in1 = static_cast<const int32_t*>(host.buffers[1].buffers[index]);
        int32_t* out0 = static_cast<int32_t*>(host.buffers[2].buffers[index]);
        int32_t* out1 = static_cast<int32_t*>(host.buffers[3].buffers[index]);
        // With transform the channels are swapped and one is halved, so a recording that took the
        // inputs directly, or mixed up the channels, would not match. The shift rounds down for
        // negative values.
        for (long i = 0; i < kFrames; ++i) {
            out0[i] = host.transform ? in1[i] : in0[i];
            out1[i] = host.transform ? in0[i] >> 1 : in1[i];
        }
        // Only the Int32LSB branch can hold back, since the ring stores 32-bit integers.
        if (host.holdBlocks != 0) {
            HoldBack(block, out0, out1);
        }
    } else {
        const float* in0 = static_cast<const float*>(host.buffers[0].buffers[index]);
        const float* in1 = static_cast<const float*>(host.buffers[1].buffers[index]);
        float* out0 = static_cast<float*>(host.buffers[2].buffers[index]);
        float* out1 = static_cast<float*>(host.buffers[3].buffers[index]);
        for (long i = 0; i < kFrames; ++i) {
            out0[i] = host.transform ? in1[i] : in0[i];
            out1[i] = host.transform ? in0[i] * 0.5f : in1[i];
        }
    }
    // ASIOOutputReady tells the driver that the outputs may be taken, so it has to follow the last
    // write to them, the one in HoldBack included.
    if (host.callOutputReady) {
        ASIOOutputReady();
    }
    // The equality holds for one block only, so the time is taken once even if more blocks follow
    // before the stop. The time is stored before the event wakes the waiting thread.
    if (++host.blocks == host.targetBlocks) {
        host.targetTicks = Ticks();
        SetEvent(host.reached);
    }
}

// This callback brings no position, so the host asks for it. If the call fails, -1 goes on and
// ProcessBlock counts a position error.
void __cdecl OnBufferSwitch(long index, ASIOBool) {
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    long long samples = -1;
    if (ASIOGetSamplePosition(&position, &stamp) == ASE_OK) {
        // The position comes as two 32-bit halves; the high one is widened before the shift, which
        // would otherwise lose it. High 1 and low 0 give 4294967296.
        samples = (static_cast<long long>(position.hi) << 32) | position.lo;
    }
    ProcessBlock(index, samples);
}

ASIOTime* __cdecl OnBufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool) {
    // Lets a test tell which of the two callbacks the driver used.
    ++host.timeInfoBlocks;
    long long samples = -1;
    // The position counts only if the driver flags it as valid and also names the rate it said it
    // runs at; otherwise -1 makes the block a position error.
    if (time != nullptr && (time->timeInfo.flags & kSamplePositionValid) != 0 &&
        time->timeInfo.sampleRate == host.rate) {
        samples = (static_cast<long long>(time->timeInfo.samplePosition.hi) << 32) |
                  time->timeInfo.samplePosition.lo;
    }
    ProcessBlock(index, samples);
    return nullptr;
}

void __cdecl OnSampleRateDidChange(ASIOSampleRate) {}

// The order of the checks matters: the host that answers everything has to return before a branch
// that writes to the message, because it is meant to say 1 and tell nothing.
long __cdecl OnAsioMessage(long selector, long value, void* message, double*) {
    if (host.answersEverything) {
        return 1;
    }
    // The number of held-back frames is written through the message pointer, and 1 says that it
    // was. A host that holds nothing back falls through to 0, as for an unknown selector.
    if (selector == kAsioHeldBackFrames && host.holdBlocks != 0 && message != nullptr) {
        *static_cast<long*>(message) = host.lastHeld;
        return 1;
    }
    // Time info is the one selector reported as supported, and only if the mode offers it. This
    // answer and the next have to agree, as a driver may ask either way.
    if (selector == kAsioSelectorSupported) {
        return value == kAsioSupportsTimeInfo && host.offerTimeInfo ? 1 : 0;
    }
    if (selector == kAsioSupportsTimeInfo) {
        return host.offerTimeInfo ? 1 : 0;
    }
    return 0;
}

// Has static storage, so it outlives the buffers that the driver is given together with it.
ASIOCallbacks callbacks = {OnBufferSwitch, OnSampleRateDidChange, OnAsioMessage,
                           OnBufferSwitchTimeInfo};

// The driver's settings for one test. They reach it through environment variables, not through a
// call.
struct DriverSetup {
    const wchar_t* input;      // null: the test signal
    const wchar_t* loop;       // KELVAN_DEMO_LOOP, null: unset
    const wchar_t* sampleType; // KELVAN_DEMO_SAMPLE_TYPE, null: unset
    std::wstring recording;
    // The default lets setups with four values leave the render setting unset.
    const wchar_t* render = nullptr;  // KELVAN_DEMO_RENDER, null: unset
};

// Sets all five variables on each call, so no setting of an earlier case stays in force. It has to
// run before OpenDriver, because ASIOInit already judges the settings.
void ApplyEnvironment(const DriverSetup& setup) {
    SetEnvironment(L"KELVAN_DEMO_INPUT", setup.input);
    SetEnvironment(L"KELVAN_DEMO_LOOP", setup.loop);
    SetEnvironment(L"KELVAN_DEMO_SAMPLE_TYPE", setup.sampleType);
    SetEnvironment(L"KELVAN_DEMO_RECORDING", setup.recording.c_str());
    SetEnvironment(L"KELVAN_DEMO_RENDER", setup.render);
}

// Loads and initialises the driver by its test name.
ASIOError OpenDriver(ASIODriverInfo* info) {
    char name[64];
    // The host library takes a narrow name, so the wide one is converted with the ANSI code page.
    // The length -1 includes the terminating zero; the 25 characters of the name fit easily.
    WideCharToMultiByte(CP_ACP, 0, kTestName, -1, name, sizeof(name), nullptr, nullptr);
    if (!loadAsioDriver(name)) {
        // The same code that a refused init gives; the tests of refusals also check errorMessage,
        // which tells the two apart.
        return ASE_NotPresent;
    }
    // Cleared so that a reason found in errorMessage afterwards comes from this init.
    std::memset(info, 0, sizeof(*info));
    info->asioVersion = 2;
    return ASIOInit(info);
}

// How the test's host takes the blocks.
struct HostMode {
    ASIOSampleType type;
    bool offerTimeInfo;
    bool callOutputReady;
    bool transform;
};
const HostMode kCopyingHost = {ASIOSTInt32LSB, true, true, false};

// What every test here begins with: the driver registered under its test name for the test's
// length. Open sets the driver's environment and the host's mode, and opens the driver through
// the host library as the program does.
class DemoHost {
public:
    // Ends the test at once if the registration failed, since the driver could not be found by its
    // name then.
    DemoHost() { REQUIRE(registration.registered); }

    ASIOError Open(const DriverSetup& setup, const HostMode& mode, ASIODriverInfo* info) {
        ApplyEnvironment(setup);
        host.type = mode.type;
        host.offerTimeInfo = mode.offerTimeInfo;
        host.callOutputReady = mode.callOutputReady;
        host.transform = mode.transform;
        // Holding back is off after each Open, so a test that wants it sets the fields after Open
        // and before the streaming starts.
        host.holdBlocks = 0;
        host.answersEverything = false;
        return OpenDriver(info);
    }

private:
    // As a member it lasts as long as the test's DemoHost; its destructor takes the name out
    // again, even when a REQUIRE ends the test early.
    DemoRegistration registration;
};

// Creates buffers for both inputs and outputs and starts streaming; host.reached is set once
// blocks blocks have been delivered.
void StartStreaming(long blocks) {
    ASIOSampleRate rate = 0;
    REQUIRE(ASIOGetSampleRate(&rate) == ASE_OK);
    // Kept for OnBufferSwitchTimeInfo, which compares it with the rate in each block's time info.
    host.rate = rate;
    host.blocks = 0;
    host.positionErrors = 0;
    host.onMainThread = 0;
    host.timeInfoBlocks = 0;
    host.targetBlocks = blocks;
    host.mainThread = GetCurrentThreadId();
    ResetEvent(host.reached);
    for (long i = 0; i < 4; ++i) {
        // Entries 0 and 1 are inputs 0 and 1, entries 2 and 3 are outputs 0 and 1: i % 2 gives the
        // channel number. ProcessBlock relies on this order.
        host.buffers[i] = ASIOBufferInfo{i < 2 ? ASIOTrue : ASIOFalse, i % 2, {nullptr, nullptr}};
    }
    REQUIRE(ASIOCreateBuffers(host.buffers, 4, kFrames, &callbacks) == ASE_OK);
    // The driver must have filled in both halves of each channel, because the callbacks write
    // through these pointers without a check.
    for (const ASIOBufferInfo& buffer : host.buffers) {
        REQUIRE(buffer.buffers[0] != nullptr);
        REQUIRE(buffer.buffers[1] != nullptr);
    }
    REQUIRE(ASIOStart() == ASE_OK);
}

// The stop comes before the disposal, so no callback works on buffers that are going away. CHECK
// instead of REQUIRE lets the disposal run even if the stop fails.
void StopStreaming() {
    CHECK(ASIOStop() == ASE_OK);
    CHECK(ASIODisposeBuffers() == ASE_OK);
}

// Streams until blocks blocks have been delivered, stops and disposes of the buffers. The driver
// stays loaded.
void Stream(long blocks) {
    StartStreaming(blocks);
    // A driver that delivers too few blocks fails the check after 20 s, and the stream is still
    // stopped below.
    CHECK(WaitForSingleObject(host.reached, 20000) == WAIT_OBJECT_0);
    StopStreaming();
}

std::wstring WriteInputFile(const wchar_t* name, const WavFormat& format,
                            const std::vector<int16_t>& samples) {
    std::wstring path = TemporaryPath(name);
    WavWriter writer;
    REQUIRE(writer.Open(path.c_str(), format));
    // Write counts frames, not samples: 64 samples in two channels are 32 frames. The caller
    // deletes the file.
    REQUIRE(writer.Write(samples.data(), samples.size() / format.channels));
    REQUIRE(writer.Close());
    return path;
}

// Reads the whole recording as interleaved 16-bit stereo, whatever sample type the driver streamed
// with, and checks the header's format on the way.
std::vector<int16_t> ReadRecording(const std::wstring& path, uint64_t* frames,
                                   int rate = 44100) {
    WavReader reader;
    REQUIRE_MESSAGE(reader.Open(path.c_str()), reader.Error());
    CHECK(reader.Format().encoding == WavEncoding::Pcm16);
    CHECK(reader.Format().channels == 2);
    CHECK(reader.Format().sampleRate == rate);
    *frames = reader.FrameCount();
    // Two samples per frame: frame i has its left sample at 2 * i and its right one at 2 * i + 1.
    std::vector<int16_t> samples(static_cast<size_t>(*frames) * 2);
    CHECK(reader.Read(samples.data(), static_cast<size_t>(*frames)) == *frames);
    return samples;
}

// Waits until the host has seen at least blocks blocks.
bool WaitForBlocks(long blocks, DWORD timeoutMs = 20000) {
    DWORD started = GetTickCount();
    while (host.blocks < blocks) {
        // The unsigned difference stays right when the tick count wraps round to zero.
        if (GetTickCount() - started > timeoutMs) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

// Makes the event before a test runs. It is defined after host in the same file, so host is
// initialised first.
struct Startup {
    Startup() { host.reached = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
} startup;

}  // namespace

TEST_CASE("a WAV file played into the inputs comes back in the recording of the outputs") {
    DemoHost demo;

    struct FileCase {
        const char* name;
        ASIOSampleType type;
        bool offerTimeInfo;
        bool callOutputReady;
        int channels;
        size_t frames;
        bool loop;
        int rate;  // the file's: the driver runs at it and the recording has it
    };
    const FileCase cases[] = {
        {"int32, time info, outputReady, stereo once", ASIOSTInt32LSB, true, true, 2, 3000, false,
         44100},
        {"int32, bufferSwitch, no outputReady, stereo once", ASIOSTInt32LSB, false, false, 2, 3000,
         false, 44100},
        {"float32, time info, mono looped", ASIOSTFloat32LSB, true, false, 1, 700, true, 44100},
        {"int32, three channels looped", ASIOSTInt32LSB, true, true, 3, 1500, true, 44100},
        {"int32, time info, stereo at 48000 Hz once", ASIOSTInt32LSB, true, true, 2, 3000, false,
         48000},
        {"float32, bufferSwitch, mono at 22050 Hz looped", ASIOSTFloat32LSB, false, false, 1, 900,
         true, 22050},
        {"int32, time info, stereo at 96000 Hz once", ASIOSTInt32LSB, true, false, 2, 6000, false,
         96000},
        {"int32, time info, stereo at 8000 Hz once", ASIOSTInt32LSB, true, true, 2, 2000, false,
         8000},
        {"int32, time info, stereo at 192000 Hz once", ASIOSTInt32LSB, true, true, 2, 6000, false,
         192000},
    };
    for (const FileCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        std::vector<int16_t> samples(c.frames * c.channels);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Bits 16 to 31 of the product give a repeatable pattern in which neighbouring samples
            // differ, so a shift by a frame or a channel shows. Index 2 gives 15470, whether
            // size_t has 32 or 64 bits.
            samples[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
        }
        samples[0] = -32768;  // the extremes survive the trip too
        samples[1] = 32767;
        std::wstring input = WriteInputFile(L"input.wav", WavFormat{WavEncoding::Pcm16,
                                            c.channels, c.rate}, samples);
        // An unset loop variable means the file is repeated and "0" plays it once. Without a
        // sample type the driver uses 32-bit integers.
        DriverSetup setup = {input.c_str(), c.loop ? nullptr : L"0",
                             c.type == ASIOSTFloat32LSB ? L"float32" : nullptr,
                             TemporaryPath(L"recording.wav")};
        ASIODriverInfo info;
        REQUIRE(demo.Open(setup, HostMode{c.type, c.offerTimeInfo, c.callOutputReady, true},
                          &info) == ASE_OK);
        for (long channel = 0; channel < 2; ++channel) {
            ASIOChannelInfo channelInfo = {channel, ASIOTrue, 0, 0, 0, {}};
            REQUIRE(ASIOGetChannelInfo(&channelInfo) == ASE_OK);
            CHECK(channelInfo.type == c.type);
        }
        // A device at the file's rate only: 44100 Hz is refused when the file has another.
        const ASIOError at44100 = c.rate == 44100 ? ASE_OK : ASE_NoClock;
        CHECK(ASIOCanSampleRate(44100.0) == at44100);
        CHECK(ASIOSetSampleRate(44100.0) == at44100);
        CHECK(ASIOCanSampleRate(c.rate) == ASE_OK);
        CHECK(ASIOSetSampleRate(c.rate) == ASE_OK);
        ASIOSampleRate rate = 0;
        CHECK(ASIOGetSampleRate(&rate) == ASE_OK);
        CHECK(rate == c.rate);
        Stream(10);
        // More than the 10 blocks asked for may have come before the stop took effect, so the
        // checks below use the real count.
        long blocks = host.blocks;
        CHECK(host.positionErrors == 0);
        CHECK(host.onMainThread == 0);
        // The driver has to use one callback throughout: time info for each block if the host
        // offers it, and for none otherwise.
        CHECK(host.timeInfoBlocks == (c.offerTimeInfo ? blocks : 0));

        // Complete once the buffers are disposed of, before the driver is released.
        uint64_t frames = 0;
        std::vector<int16_t> recorded = ReadRecording(setup.recording, &frames, c.rate);
        CHECK(frames == static_cast<uint64_t>(blocks) * kFrames);
        int mismatches = 0;
        for (uint64_t i = 0; i < frames && mismatches < 5; ++i) {
            // A looped file wraps: with 700 frames, frame 700 is frame 0 again. A file played once
            // runs out instead, and the frames behind its end are expected to be silence.
            size_t source = static_cast<size_t>(c.loop ? i % c.frames : i);
            int16_t left = 0;
            int16_t right = 0;
            if (source < c.frames) {
                left = samples[source * c.channels];
                // A mono file feeds both inputs. Of three channels the first two are used.
                right = samples[source * c.channels + (c.channels > 1 ? 1 : 0)];
            }
            // The host swaps the channels, so the recording's left side is the file's right.
            int16_t expectedLeft = right;
            // The integer path rounds down as the host's shift does: -3 becomes -2. The float path
            // is computed with the same conversion functions as the WAV code, so its rounding
            // matches.
            int16_t expectedRight = c.type == ASIOSTInt32LSB
                                        ? static_cast<int16_t>(left >> 1)
                                        : WavSampleFromFloat(WavSampleToFloat(left) * 0.5f);
            // The loop ends after five differing frames, so one wrong offset does not flood the
            // output.
            if (recorded[2 * i] != expectedLeft || recorded[2 * i + 1] != expectedRight) {
                ++mismatches;
                MESSAGE("frame " << i << ": recorded " << recorded[2 * i] << ", "
                                 << recorded[2 * i + 1] << "; expected " << expectedLeft << ", "
                                 << expectedRight);
            }
        }
        CHECK(mismatches == 0);
        CHECK(ASIOExit() == ASE_OK);
        DeleteFileW(input.c_str());
        DeleteFileW(setup.recording.c_str());
    }
}

TEST_CASE("without an input file the inputs carry 440 Hz left and 660 Hz right at -12 dBFS") {
    DemoHost demo;
    TemporaryFile recording(L"sine.wav");
    DriverSetup setup = {nullptr, nullptr, nullptr, recording};
    ASIODriverInfo info;
    REQUIRE(demo.Open(setup, kCopyingHost, &info) == ASE_OK);
    // 44 blocks are 22528 frames, or 0.51 s, which is just above the 22050 frames required below.
    Stream(44);  // about half a second
    CHECK(ASIOExit() == ASE_OK);

    uint64_t frames = 0;
    std::vector<int16_t> recorded = ReadRecording(setup.recording, &frames);
    REQUIRE(frames >= 44100 / 2);
    // -12 dBFS is a factor of about 0.251, which makes a peak of about 8231. The host copies
    // inputs to outputs, so the recording shows the test signal itself.
    const double expectedPeak = 32768.0 * std::pow(10.0, -12.0 / 20.0);
    const double expectedHz[2] = {440.0, 660.0};
    for (int channel = 0; channel < 2; ++channel) {
        CAPTURE(channel);
        int peak = 0;
        int rising = 0;
        for (uint64_t i = 0; i < frames; ++i) {
            int sample = recorded[2 * i + channel];
            peak = std::abs(sample) > peak ? std::abs(sample) : peak;
            // A step from below zero to zero or above happens once per period, so the count
            // measures the frequency.
            if (i > 0 && recorded[2 * (i - 1) + channel] < 0 && sample >= 0) {
                ++rising;
            }
        }
        CHECK(std::fabs(peak - expectedPeak) < 3.0);
        double seconds = static_cast<double>(frames) / kRate;
        // In 0.51 s about 225 rises are expected on the left and 337 on the right. The tolerance
        // covers the parts of periods at both ends.
        CHECK(std::fabs(rising - expectedHz[channel] * seconds) <= 1.5);
    }
}

TEST_CASE("blocks come at the real block period, one after another") {
    DemoHost demo;
    TemporaryFile recording(L"period.wav");
    DriverSetup setup = {nullptr, nullptr, nullptr, recording};
    ASIODriverInfo info;
    REQUIRE(demo.Open(setup, HostMode{ASIOSTInt32LSB, true, false, false}, &info) == ASE_OK);
    const long blocks = 40;
    Stream(blocks);
    CHECK(ASIOExit() == ASE_OK);
    CHECK(host.positionErrors == 0);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // From the first block to the 40th: 39 periods at least; a driver that delivers as fast as it
    // can would be done in a few milliseconds.
    double seconds = static_cast<double>(host.targetTicks - host.firstBlockTicks) /
                     static_cast<double>(frequency.QuadPart);
    // 39 periods of 512 frames last 0.453 s; with the 3 % allowance at least 0.439 s must have
    // passed. There is no upper limit, so a busy machine does not fail the test.
    CHECK(seconds >= (blocks - 1) * kFrames / kRate * 0.97);
}

// Goes through the calls in the states a host can meet: before there are buffers, with refused
// requests, and with buffers.
TEST_CASE("the driver reports its fixed format and refuses what it cannot do") {
    DemoHost demo;
    TemporaryFile recording(L"format.wav");
    DriverSetup setup = {nullptr, nullptr, nullptr, recording};
    ASIODriverInfo info;
    REQUIRE(demo.Open(setup, kCopyingHost, &info) == ASE_OK);
    CHECK(std::string(info.name) == kDemoDriverName);
    CHECK(info.driverVersion == kDemoDriverVersion);

    long inputs = 0, outputs = 0;
    CHECK(ASIOGetChannels(&inputs, &outputs) == ASE_OK);
    CHECK(inputs == 2);
    CHECK(outputs == 2);
    // Granularity starts at -1, so the 0 expected below must have been written by the driver.
    long minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
    CHECK(ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity) == ASE_OK);
    CHECK(minSize == kFrames);
    CHECK(maxSize == kFrames);
    CHECK(preferred == kFrames);
    CHECK(granularity == 0);
    CHECK(ASIOCanSampleRate(44100.0) == ASE_OK);
    // Without an input file the driver runs at 44100 Hz only.
    CHECK(ASIOCanSampleRate(48000.0) == ASE_NoClock);
    CHECK(ASIOSetSampleRate(44100.0) == ASE_OK);
    ASIOSampleRate rate = 0;
    CHECK(ASIOGetSampleRate(&rate) == ASE_OK);
    CHECK(rate == 44100.0);
    ASIOChannelInfo channel = {1, ASIOFalse, 0, 0, 0, {}};
    CHECK(ASIOGetChannelInfo(&channel) == ASE_OK);
    CHECK(channel.type == ASIOSTInt32LSB);
    CHECK(channel.isActive == ASIOFalse);
    // Channel numbers start at 0 but the names at 1, so output 1 is called "Demo Out 2" and
    // channel 2 below is out of range.
    CHECK(std::string(channel.name) == "Demo Out 2");
    channel.channel = 2;
    CHECK(ASIOGetChannelInfo(&channel) == ASE_InvalidParameter);
    ASIOSamples position;
    ASIOTimeStamp stamp;
    // There is no position, nothing to start and nothing to dispose of until buffers exist.
    CHECK(ASIOGetSamplePosition(&position, &stamp) == ASE_SPNotAdvancing);
    CHECK(ASIOStart() == ASE_InvalidMode);
    CHECK(ASIODisposeBuffers() == ASE_InvalidMode);

    struct BufferCase {
        const char* name;
        // Only the first count entries take part; the rest are zero.
        ASIOBufferInfo infos[3];
        long count;
        long size;
        ASIOError expected;
    };
    const BufferCase cases[] = {
        {"another buffer size", {{ASIOTrue, 0, {}}}, 1, 256, ASE_InvalidMode},
        {"input 2 does not exist", {{ASIOTrue, 2, {}}}, 1, kFrames, ASE_InvalidParameter},
        {"negative channel", {{ASIOFalse, -1, {}}}, 1, kFrames, ASE_InvalidParameter},
        {"the same output twice", {{ASIOFalse, 0, {}}, {ASIOFalse, 0, {}}}, 2, kFrames,
         ASE_InvalidParameter},
        {"no channels", {{ASIOTrue, 0, {}}}, 0, kFrames, ASE_InvalidParameter},
    };
    for (const BufferCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        ASIOBufferInfo infos[3];
        // ASIOCreateBuffers takes entries it can write to, so it gets a copy and the table stays
        // const.
        std::memcpy(infos, c.infos, sizeof(infos));
        CHECK(ASIOCreateBuffers(infos, c.count, c.size, &callbacks) == c.expected);
    }
    // After all those refusals, a good request still works, and only once.
    ASIOBufferInfo good[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
    CHECK(ASIOCreateBuffers(good, 2, kFrames, &callbacks) == ASE_OK);
    CHECK(ASIOCreateBuffers(good, 2, kFrames, &callbacks) == ASE_InvalidMode);
    channel = ASIOChannelInfo{1, ASIOFalse, 0, 0, 0, {}};
    CHECK(ASIOGetChannelInfo(&channel) == ASE_OK);
    CHECK(channel.isActive == ASIOTrue);
    CHECK(ASIOOutputReady() == ASE_OK);
    CHECK(ASIODisposeBuffers() == ASE_OK);
    CHECK(ASIOExit() == ASE_OK);
}

// Each setting that cannot be used must make ASIOInit fail, with the reason given both in
// errorMessage and over the status link.
TEST_CASE("init fails with a reason the host can show when a setting cannot be used") {
    DemoHost demo;
    TemporaryFile notWav(L"not-a-wav.wav");
    {
        // The inner block ends with the file closed, so the driver finds its text complete and can
        // open it.
        FILE* file = _wfopen(notWav.c_str(), L"wb");
        REQUIRE(file != nullptr);
        std::fputs("plain text, not RIFF", file);
        std::fclose(file);
    }
    TemporaryFile missing(L"missing.wav");
    const std::vector<int16_t> someFrames(64, 0);
    // One hertz below and, in the next file, one above the accepted range, so both limits are
    // checked exactly.
    std::wstring tooLow =
        WriteInputFile(L"at-7999.wav", WavFormat{WavEncoding::Pcm16, 2, 7999}, someFrames);
    std::wstring tooHigh =
        WriteInputFile(L"at-192001.wav", WavFormat{WavEncoding::Pcm16, 2, 192001}, someFrames);
    struct InitCase {
        const char* name;
        DriverSetup setup;
        // Only this part has to occur in the reason; the rest of the wording is free.
        const char* messagePart;
    };
    // The two render cases show that a render needs an input file, since the test signal has no
    // end, and that a value other than 0 or 1 is refused instead of being taken as off.
    const InitCase cases[] = {
        {"input file missing", {missing.c_str(), nullptr, nullptr, TemporaryPath(L"r1.wav")},
         "input"},
        {"input not a WAV", {notWav.c_str(), nullptr, nullptr, TemporaryPath(L"r2.wav")},
         "RIFF"},
        {"input below 8000 Hz", {tooLow.c_str(), nullptr, nullptr, TemporaryPath(L"r6.wav")},
         "it is at 7999 Hz (8000 to 192000 Hz only)"},
        {"input above 192000 Hz", {tooHigh.c_str(), nullptr, nullptr, TemporaryPath(L"r7.wav")},
         "it is at 192001 Hz (8000 to 192000 Hz only)"},
        {"unknown sample type", {nullptr, nullptr, L"int24", TemporaryPath(L"r3.wav")},
         "KELVAN_DEMO_SAMPLE_TYPE"},
        {"recording directory missing",
         {nullptr, nullptr, nullptr, L"Z:\\no\\such\\directory\\r.wav"}, "recording"},
        {"a render of the test signal",
         {nullptr, nullptr, nullptr, TemporaryPath(L"r4.wav"), L"1"}, "KELVAN_DEMO_INPUT"},
        {"a render setting that is neither 0 nor 1",
         {nullptr, nullptr, nullptr, TemporaryPath(L"r5.wav"), L"yes"}, "KELVAN_DEMO_RENDER"},
    };
    for (const InitCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        DemoStatusLink link;
        // The link has to exist before the driver is opened, so that init can report through it.
        REQUIRE(link.Create());
        ASIODriverInfo info;
        CHECK(demo.Open(c.setup, kCopyingHost, &info) == ASE_NotPresent);
        CHECK(std::string(info.errorMessage).find(c.messagePart) != std::string::npos);
        // The tool that started the host learns the same reason, at once.
        CHECK(WaitForSingleObject(link.Changed(), 0) == WAIT_OBJECT_0);
        DemoStatusBlock status = link.Read();
        CHECK(status.state == DS_Refused);
        CHECK(std::string(status.reason) == info.errorMessage);
        long inputs = -1, outputs = -1;
        CHECK(ASIOGetChannels(&inputs, &outputs) == ASE_NotPresent);
        // Init failed, so there is no ASIOExit here; the loaded driver is taken out by hand before
        // the next case loads it anew.
        asioDrivers->removeCurrentDriver();
        // The result is ignored, as a refused init need not have made a recording.
        DeleteFileW(c.setup.recording.c_str());
    }
    DeleteFileW(tooLow.c_str());
    DeleteFileW(tooHigh.c_str());
}

TEST_CASE("init refuses a recording that is the input file by another name, which stays as it was") {
    // Registers the driver without DemoHost, since no case gets as far as streaming and the host's
    // mode is not needed.
    DemoRegistration registration;
    REQUIRE(registration.registered);
    const std::vector<int16_t> frames(2 * 4096, 1234);
    std::wstring input =
        WriteInputFile(L"Victim.wav", WavFormat{WavEncoding::Pcm16, 2, 44100}, frames);
    const std::vector<unsigned char> before = ReadFileBytes(input);
    // More than the 44 bytes of a plain WAV header, so the comparison below covers samples as
    // well.
    REQUIRE(before.size() > 44);
    std::wstring otherCase = input;
    for (wchar_t& c : otherCase) {
        c = static_cast<wchar_t>(towupper(c));
    }
    // Windows ignores case in file names and drops a trailing dot or space from ordinary paths, so
    // all three spellings lead to the input file although the strings differ.
    for (const std::wstring& alias : {otherCase, input + L".", input + L" "}) {
        CAPTURE(Narrow(alias));
        ApplyEnvironment(DriverSetup{input.c_str(), nullptr, nullptr, alias});
        DemoStatusLink link;
        REQUIRE(link.Create());
        ASIODriverInfo info;
        CHECK(OpenDriver(&info) == ASE_NotPresent);
        CHECK(std::string(info.errorMessage) == "the recording file is the input file");
        CHECK(link.Read().state == DS_Refused);
        asioDrivers->removeCurrentDriver();
        // Compared byte for byte after each attempt: the refusal has to come before the recording
        // is opened for writing, which would empty the input.
        CHECK(ReadFileBytes(input) == before);
    }
    DeleteFileW(input.c_str());
}

TEST_CASE("while it streams, the recording on disk is valid and lacks at most its last 0.5 s") {
    DemoHost demo;
    TemporaryFile recording(L"ongoing.wav");
    DriverSetup setup = {nullptr, nullptr, nullptr, recording};
    ASIODriverInfo info;
    REQUIRE(demo.Open(setup, kCopyingHost, &info) == ASE_OK);
    uint64_t onDisk = 0;
    CHECK(HeaderFrames(setup.recording, &onDisk));  // valid before the first block, and empty
    CHECK(onDisk == 0);

    // Whatever ends the process, the header counts all but the last half second of audio.
    const uint64_t bound = 44100 / 2;
    // The block target is out of reach, so the stream goes on until StopStreaming.
    StartStreaming(LONG_MAX);
    uint64_t worstLag = 0;
    for (long look = 1; look <= 12; ++look) {
        REQUIRE(WaitForBlocks(look * 15));  // about every 0.17 s
        // The delivered count is read before the header, which can only have grown by the time it
        // is read. The upper check reads the count again for the same reason.
        uint64_t delivered = static_cast<uint64_t>(host.blocks.load()) * kFrames;
        CAPTURE(look);
        REQUIRE(HeaderFrames(setup.recording, &onDisk));
        CHECK(onDisk + bound >= delivered);
        CHECK(onDisk <= static_cast<uint64_t>(host.blocks.load()) * kFrames);
        // Both numbers are unsigned and the header may have overtaken the earlier count, so the
        // difference is taken only when it is positive.
        worstLag = std::max(worstLag, delivered > onDisk ? delivered - onDisk : 0);
    }
    MESSAGE("the header lagged the delivered audio by at most " << worstLag * 1000 / 44100
                                                                << " ms");
    StopStreaming();
    // Complete once the buffers are disposed of.
    REQUIRE(HeaderFrames(setup.recording, &onDisk));
    CHECK(onDisk == static_cast<uint64_t>(host.blocks.load()) * kFrames);
    CHECK(ASIOExit() == ASE_OK);
}

TEST_CASE("a render plays the input once, back to back, and records exactly its frames") {
    DemoHost demo;
    struct RenderCase {
        const char* name;
        ASIOSampleType type;
        bool callOutputReady;
        size_t frames;
        int rate;
    };
    // The first case has 882123 frames, which are 1722 full blocks and 459 frames; the second ends
    // exactly on a block. This covers both ways an input can end.
    const RenderCase cases[] = {
        {"int32, outputReady, 20 s ending in a part of a block", ASIOSTInt32LSB, true,
         20 * 44100 + 123, 44100},
        {"float32, no outputReady, a whole number of blocks", ASIOSTFloat32LSB, false, 40 * 512,
         44100},
        {"int32, outputReady, 10 s at 96000 Hz", ASIOSTInt32LSB, true, 10 * 96000 + 7, 96000},
    };
    for (const RenderCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        std::vector<int16_t> samples(c.frames * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
        }
        std::wstring input = WriteInputFile(L"render-input.wav",
                                            WavFormat{WavEncoding::Pcm16, 2, c.rate}, samples);
        DriverSetup setup = {input.c_str(), nullptr,
                             c.type == ASIOSTFloat32LSB ? L"float32" : nullptr,
                             TemporaryPath(L"render-output.wav"), L"1"};
        DemoStatusLink link;
        REQUIRE(link.Create());
        ASIODriverInfo info;
        REQUIRE(demo.Open(setup, HostMode{c.type, true, c.callOutputReady, true}, &info) ==
                ASE_OK);
        // Takes the signal given by init, so that the wait after the start is for the next change,
        // the end of the render.
        REQUIRE(WaitForSingleObject(link.Changed(), 0) == WAIT_OBJECT_0);
        CHECK(link.Read().state == DS_Ready);
        CHECK(link.Read().framesToRender == static_cast<LONG>(c.frames));
        CHECK(link.Read().sampleRate == c.rate);

        // The host sets no target here: the driver itself has to stop at the end of the input.
        StartStreaming(LONG_MAX);
        // At the real block period 20 s of audio would take 20 s; back to back it takes a
        // fraction of that.
        REQUIRE(WaitForSingleObject(link.Changed(), 10000) == WAIT_OBJECT_0);
        DemoStatusBlock status = link.Read();
        CHECK(status.state == DS_Finished);
        CHECK(status.framesRecorded == static_cast<LONG>(c.frames));
        CHECK(status.recordingFailed == 0);
        CHECK(status.renderSeconds > 0);
        // Rounds up, as a last part of a block still takes a whole block: 882123 frames need 1723
        // blocks.
        const long blocks = static_cast<long>((c.frames + kFrames - 1) / kFrames);
        CHECK(host.blocks == blocks);
        CHECK(host.positionErrors == 0);
        StopStreaming();
        CHECK(host.blocks == blocks);  // nothing after the end of the input

        // The file was complete when the driver said it had finished.
        uint64_t frames = 0;
        std::vector<int16_t> recorded = ReadRecording(setup.recording, &frames, c.rate);
        // The last block is delivered whole, but only the input's own frames in it are recorded.
        CHECK(frames == c.frames);
        int mismatches = 0;
        for (uint64_t i = 0; i < frames && mismatches < 5; ++i) {
            int16_t left = samples[2 * i];
            int16_t right = samples[2 * i + 1];
            int16_t expectedRight = c.type == ASIOSTInt32LSB
                                        ? static_cast<int16_t>(left >> 1)
                                        : WavSampleFromFloat(WavSampleToFloat(left) * 0.5f);
            if (recorded[2 * i] != right || recorded[2 * i + 1] != expectedRight) {
                ++mismatches;
                MESSAGE("frame " << i << ": recorded " << recorded[2 * i] << ", "
                                 << recorded[2 * i + 1]);
            }
        }
        CHECK(mismatches == 0);
        CHECK(ASIOExit() == ASE_OK);
        DeleteFileW(input.c_str());
        DeleteFileW(setup.recording.c_str());
    }
}

// Such a host puts silence ahead of its stream. The driver has to leave that out of the recording
// and play silence behind the input until the held-back frames have come out.
TEST_CASE("a render through a host that holds frames back records its stream from the first frame, "
          "whole") {
    DemoHost demo;
    struct HoldCase {
        const char* name;
        bool callOutputReady;
        long holdBlocks;  // -1: all, for good
        bool answersEverything;
        size_t frames;
    };
    // 20 s and a part of a block; about 1 s and a part.
    const HoldCase cases[] = {
        {"held back 3 blocks, outputReady", true, 3, false, 20 * 44100 + 123},
        {"held back 1 block, no outputReady", false, 1, false, 20 * 44100 + 123},
        {"held back 86 blocks (1 s), outputReady", true, 86, false, 44107},
        {"everything held back: 60 s of silence behind, nothing recorded", true, -1, false, 44107},
        {"a host that answers 1 to everything and tells nothing", true, 0, true, 44107},
    };
    for (const HoldCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        std::vector<int16_t> samples(c.frames * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
        }
        std::wstring input = WriteInputFile(L"held-input.wav",
                                            WavFormat{WavEncoding::Pcm16, 2, 44100}, samples);
        DriverSetup setup = {input.c_str(), nullptr, nullptr, TemporaryPath(L"held-output.wav"),
                             L"1"};
        DemoStatusLink link;
        REQUIRE(link.Create());
        ASIODriverInfo info;
        REQUIRE(demo.Open(setup, HostMode{ASIOSTInt32LSB, true, c.callOutputReady, true}, &info) ==
                ASE_OK);
        // Set after Open, which clears both fields, and before the start, when the callbacks begin
        // to read them.
        host.holdBlocks = c.holdBlocks;
        host.answersEverything = c.answersEverything;
        for (int channel = 0; channel < 2; ++channel) {
            // The ring needs a slot more than the delay. For -1 and 0 one block is enough, since
            // HoldBack returns before using it or is not called.
            host.held[channel].assign((c.holdBlocks > 0 ? c.holdBlocks + 1 : 1) * kFrames, 0);
        }
        REQUIRE(WaitForSingleObject(link.Changed(), 0) == WAIT_OBJECT_0);
        StartStreaming(LONG_MAX);
        REQUIRE(WaitForSingleObject(link.Changed(), 10000) == WAIT_OBJECT_0);
        DemoStatusBlock status = link.Read();
        CHECK(status.state == DS_Finished);
        const long inputBlocks = static_cast<long>((c.frames + kFrames - 1) / kFrames);
        const size_t expectedFrames = c.holdBlocks < 0 ? 0 : c.frames;
        CHECK(status.framesRecorded == static_cast<LONG>(expectedFrames));
        StopStreaming();
        // The delivered count covers each block the host got, the silence behind the input
        // included, unlike framesRecorded.
        CHECK(status.framesDelivered == host.blocks * kFrames);
        if (c.holdBlocks < 0) {
            // Silence goes on behind the input for 60 s, not a block more.
            const long tailBlocks = host.blocks - inputBlocks;
            CHECK(tailBlocks * kFrames <= 60 * 44100);
            // 60 s are 2646000 frames, which hold 5167 whole blocks, or 2645504 frames. The two
            // checks together allow just that number.
            CHECK(tailBlocks * kFrames > 60 * 44100 - kFrames);
        } else if (c.answersEverything) {
            // A 1 without a number written to the message must not be taken for held-back frames,
            // so the render ends with the input.
            CHECK(host.blocks == inputBlocks);
        } else {
            // As many blocks behind the input as were held back ahead of the stream.
            CHECK(host.blocks == inputBlocks + c.holdBlocks);
        }

        uint64_t frames = 0;
        std::vector<int16_t> recorded = ReadRecording(setup.recording, &frames);
        CHECK(frames == expectedFrames);
        int mismatches = 0;
        for (uint64_t i = 0; i < frames && mismatches < 5; ++i) {
            const int16_t left = samples[2 * i];
            const int16_t right = samples[2 * i + 1];
            // Compared from frame 0 without an offset, so a single leftover frame of leading
            // silence would show as mismatches.
            if (recorded[2 * i] != right || recorded[2 * i + 1] != static_cast<int16_t>(left >> 1)) {
                ++mismatches;
                MESSAGE("frame " << i << ": recorded " << recorded[2 * i] << ", "
                                 << recorded[2 * i + 1]);
            }
        }
        CHECK(mismatches == 0);
        host.holdBlocks = 0;
        CHECK(ASIOExit() == ASE_OK);
        DeleteFileW(input.c_str());
        DeleteFileW(setup.recording.c_str());
    }
}
