// The run command's audio path, end to end: the real Kelvan.exe with the demo driver registered
// as "ASIO4ALL v2" and the example effect beside it as dsp_dee.dll. The effect's own dialog
// changes the gain while audio streams, and the driver's recording shows the change; a kill
// leaves a valid recording; the run tool reports the driver's refusal and closes the effect's
// dialog before the program.
#include <doctest/doctest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ProductNames.h"
#include "KelvanProcess.h"
#include "tests/support/RecordingHeader.h"
#include "tests/support/TestSupport.h"
#include "demo/wav/WavReader.h"
#include "demo/wav/WavWriter.h"

namespace {

// The demo driver's tones peak at -12 dBFS: 8231 of 32767.
const int kTonePeak = 8231;
const int kGainControl = 1001;  // the example dialog's gain track bar

LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The peak of the last frames of 16-bit stereo written to a recording so far; 32768 while it
// holds fewer.
int TailPeak(const std::wstring& path, size_t frames) {
    LONGLONG size = FileSize(path);
    LONGLONG start = 44 + (size - 44) / 4 * 4 - static_cast<LONGLONG>(frames) * 4;
    if (start < 44) {
        return 32768;
    }
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return 32768;
    }
    std::vector<short> samples(frames * 2);
    bool read = _fseeki64(file, start, SEEK_SET) == 0 &&
                std::fread(samples.data(), 4, frames, file) == frames;
    std::fclose(file);
    int peak = 0;
    for (short sample : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return read ? peak : 32768;
}

int Peak(const std::vector<short>& samples, size_t firstFrame, size_t frames) {
    int peak = 0;
    for (size_t i = firstFrame * 2; i < (firstFrame + frames) * 2 && i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return peak;
}

std::wstring ReadOutput(const std::wstring& path) {
    const std::vector<unsigned char> text = ReadFileBytes(path);
    return std::wstring(text.begin(), text.end());  // the tool prints ASCII only
}

// A folder of its own with a copy of Kelvan.exe and the example effect as dsp_dee.dll, for the
// run tool to start.
class StagedKelvan {
public:
    StagedKelvan() : folder(TemporaryPath(L"staged")) {
        CreateDirectoryW(folder.c_str(), nullptr);
        std::wstring bin = TestBinaryDirectory();
        CopyFileW((bin + L"\\Kelvan.exe").c_str(), Program().c_str(), FALSE);
        CopyFileW(PluginFileIn(bin + L"\\example").c_str(), PluginFileIn(folder).c_str(),
                  FALSE);
    }
    ~StagedKelvan() {
        DeleteFileW(Program().c_str());
        DeleteFileW(PluginFileIn(folder).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring Program() const { return folder + L"\\Kelvan.exe"; }

private:
    std::wstring folder;
};

// The demo driver registered as the driver the program opens, with the files it plays and records
// (and whether it renders) in the environment that the programs a test starts inherit. The
// destructor undoes both, also for a test that ends early at a failed REQUIRE.
class DemoDriverSetup {
public:
    DemoDriverSetup(const std::wstring& recording, const std::wstring& input = std::wstring(),
                    bool render = false)
        : registered(RegisterAsioDriver(kDriverRegisteredNameW, kDemoDriverClassId,
                                        TestBinaryDirectory() + L"\\demodriver.dll")) {
        SetEnvironmentVariableW(L"KELVAN_DEMO_RECORDING", recording.c_str());
        SetEnvironmentVariableW(L"KELVAN_DEMO_INPUT", input.empty() ? nullptr : input.c_str());
        SetEnvironmentVariableW(L"KELVAN_DEMO_RENDER", render ? L"1" : nullptr);
    }
    ~DemoDriverSetup() {
        SetEnvironmentVariableW(L"KELVAN_DEMO_RECORDING", nullptr);
        SetEnvironmentVariableW(L"KELVAN_DEMO_INPUT", nullptr);
        SetEnvironmentVariableW(L"KELVAN_DEMO_RENDER", nullptr);
        UnregisterAsioDriver(kDriverRegisteredNameW, kDemoDriverClassId);
    }
    DemoDriverSetup(const DemoDriverSetup&) = delete;
    DemoDriverSetup& operator=(const DemoDriverSetup&) = delete;

    bool Registered() const { return registered; }

private:
    bool registered;
};

// Runs a staged program through the run tool, which reports the demo driver's status; the tool's
// words go to output. Answers the tool's exit code (-1 when it did not end within a minute).
int RunWithDemoStatus(const std::wstring& output, const std::wstring& codeFile) {
    StagedKelvan kelvan;
    HANDLE control = StartProgram(TestBinaryDirectory() + L"\\kelvanctl.exe",
                                  {L"--demo-status", L"--code-file", codeFile, kelvan.Program()},
                                  output);
    REQUIRE(control != nullptr);
    return FinishProgram(control, 60000);
}

// Writes a file that is a WAV, but one the demo driver cannot play: 24-bit PCM.
void Write24BitWav(const std::wstring& path) {
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 36 + 6, 0, 0, 0, 'W', 'A', 'V', 'E',
                                      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                      0x44, 0xAC, 0, 0, 0x98, 0x09, 0x04, 0, 6, 0, 24, 0,
                                      'd', 'a', 't', 'a', 6, 0, 0, 0};
    const unsigned char frame[6] = {};
    FILE* file = _wfopen(path.c_str(), L"wb");
    std::fwrite(header, 1, sizeof(header), file);
    std::fwrite(frame, 1, sizeof(frame), file);
    std::fclose(file);
}

}  // namespace

TEST_CASE("the example effect's dialog changes the recorded sound while audio streams") {
    std::wstring bin = TestBinaryDirectory();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring recording = std::wstring(temp) + L"kelvan-e2e-demo-recording.wav";
    DeleteFileW(recording.c_str());
    {
        DemoDriverSetup demo(recording);
        REQUIRE(demo.Registered());
        KelvanProcess kelvan(PluginFileIn(bin + L"\\example").c_str());
        HWND window = kelvan.WaitForMainWindow();
        REQUIRE(window != nullptr);
        // A second of audio at the example's default settings (unity gain, unchanged width).
        REQUIRE(WaitUntil([&] { return FileSize(recording) > 44 + 44100 * 4; }));

        PostMessageW(KelvanProcess::FindChild(window, L"Config"), BM_CLICK, 0, 0);
        HWND dialog = kelvan.WaitForOwnedWindow(window, L"#32770");
        REQUIRE(dialog != nullptr);
        CHECK(WindowText(dialog) == L"Example Effect");
        HWND gain = GetDlgItem(dialog, kGainControl);
        REQUIRE(gain != nullptr);
        SendMessageW(gain, TBM_SETPOS, TRUE, 50);
        SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 50),
                     reinterpret_cast<LPARAM>(gain));
        // A second at half the gain at the end of what is on disk, with the dialog still open.
        // (The file follows the audio by up to a quarter second, more on a busy machine: what
        // reaches it first after the change may still be at the old gain.)
        REQUIRE(WaitUntil([&] { return TailPeak(recording, 44100) <= kTonePeak / 2 + 2; },
                          20000));

        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        REQUIRE(WaitUntil([&] { return !IsWindow(dialog); }));
        CloseAndExpectCleanExit(kelvan, window);
    }

    // The recording is complete and valid once the program has closed.
    WavReader reader;
    REQUIRE(reader.Open(recording.c_str()));
    CHECK(reader.Format().channels == 2);
    CHECK(reader.Format().sampleRate == 44100);
    size_t frames = static_cast<size_t>(reader.FrameCount());
    REQUIRE(frames > 2 * 44100);
    std::vector<short> samples(frames * 2);
    REQUIRE(reader.Read(samples.data(), frames) == frames);
    reader.Close();
    DeleteFileW(recording.c_str());

    // The first half second is the tones through a unity effect; the last half second, after the
    // change, is the same tones at half the gain.
    CHECK(Peak(samples, 4410, 22050) >= kTonePeak - 2);
    CHECK(Peak(samples, 4410, 22050) <= kTonePeak + 2);
    CHECK(Peak(samples, frames - 22050, 22050) >= kTonePeak / 2 - 2);
    CHECK(Peak(samples, frames - 22050, 22050) <= kTonePeak / 2 + 2);
}

TEST_CASE("a killed program leaves a valid recording that lacks at most its last 0.5 s") {
    TemporaryFile recording(L"killed.wav");
    DeleteFileW(recording.c_str());
    // The test plug-in passes the audio through and counts the blocks it was given.
    TestPluginSession plugin;
    long blocksBeforeKill = 0;
    {
        DemoDriverSetup demo(recording);
        REQUIRE(demo.Registered());
        KelvanProcess kelvan(TestPluginSession::PluginPath().c_str());
        REQUIRE(kelvan.WaitForMainWindow() != nullptr);
        REQUIRE(WaitUntil([&] { return plugin.record().modifyCount >= 2 * 44100 / 512; }));
        blocksBeforeKill = plugin.record().modifyCount;
        kelvan.Kill();
    }

    uint64_t counted = 0;
    REQUIRE(HeaderFrames(recording, &counted));
    const size_t frames = static_cast<size_t>(counted);
    const size_t passed = static_cast<size_t>(blocksBeforeKill) * 512;
    MESSAGE("killed after " << passed << " frames through the plug-in; the file holds " << frames);
    CHECK(frames + 44100 / 2 >= passed);
    // What it holds is the audio: the tones at -12 dBFS through a plug-in that changes nothing.
    WavReader reader;
    REQUIRE(reader.Open(recording.c_str()));
    std::vector<short> samples(frames * 2);
    REQUIRE(reader.Read(samples.data(), frames) == frames);
    reader.Close();
    CHECK(Peak(samples, 4410, frames - 4410) >= kTonePeak - 2);
    CHECK(Peak(samples, 4410, frames - 4410) <= kTonePeak + 2);
}

TEST_CASE("a render keeps the file's rate and every frame, unchanged by the example at defaults") {
    const int rates[] = {22050, 48000, 96000};
    for (int rate : rates) {
        CAPTURE(rate);
        // 1.3 s of noise over the whole 16-bit range, with both extremes, ending in part of a block.
        const size_t frames = static_cast<size_t>(rate) * 13 / 10 + 77;
        std::vector<int16_t> samples(frames * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
        }
        samples[0] = -32768;
        samples[1] = 32767;
        TemporaryFile input(L"render-rate-in.wav");
        {
            WavWriter writer;
            REQUIRE(writer.Open(input.c_str(), WavFormat{WavEncoding::Pcm16, 2, rate}));
            REQUIRE(writer.Write(samples.data(), frames));
            REQUIRE(writer.Close());
        }
        TemporaryFile recording(L"render-rate-out.wav");
        TemporaryFile output(L"render-rate.txt");
        TemporaryFile codeFile(L"render-rate-code.txt");
        {
            DemoDriverSetup demo(recording, input, true);
            REQUIRE(demo.Registered());
            CHECK(RunWithDemoStatus(output, codeFile) == 0);
        }

        // The tool counts the audio at the file's rate.
        std::wstring said = ReadOutput(output);
        CAPTURE(std::string(said.begin(), said.end()));
        CHECK(said.find(L"rendered 1.3 s of audio") != std::wstring::npos);
        WavReader reader;
        REQUIRE(reader.Open(recording.c_str()));
        CHECK(reader.Format().encoding == WavEncoding::Pcm16);
        CHECK(reader.Format().channels == 2);
        CHECK(reader.Format().sampleRate == rate);
        REQUIRE(reader.FrameCount() == frames);
        std::vector<int16_t> recorded(frames * 2);
        REQUIRE(reader.Read(recorded.data(), frames) == frames);
        reader.Close();
        CHECK(recorded == samples);
    }
}

TEST_CASE("the run tool says why the demo driver refused to start, and closes the program") {
    TemporaryFile input(L"24bit.wav");
    Write24BitWav(input);
    TemporaryFile recording(L"refused.wav");
    TemporaryFile output(L"kelvanctl.txt");
    TemporaryFile codeFile(L"code.txt");
    {
        DemoDriverSetup demo(recording, input);
        REQUIRE(demo.Registered());
        // Left to run, the program would run until someone closed it.
        CHECK(RunWithDemoStatus(output, codeFile) == 6);
    }

    std::wstring said = ReadOutput(output);
    CAPTURE(std::string(said.begin(), said.end()));
    CHECK(said.find(L"the demo driver refused to start: cannot play the input file: 24-bit PCM "
                    L"(16-bit PCM and 32-bit float only)") != std::wstring::npos);
    CHECK(said.find(L"exited with code 0\n") != std::wstring::npos);
}

TEST_CASE("the run tool closes the effect's open dialog first, and the program ends with 0") {
    std::wstring bin = TestBinaryDirectory();
    TemporaryFile recording(L"dialog.wav");
    TemporaryFile output(L"kelvanctl.txt");
    TemporaryFile codeFile(L"code.txt");
    const std::wstring stopName = L"kelvan-e2e-stop-" + std::to_wstring(GetCurrentProcessId());
    {
        DemoDriverSetup demo(recording);
        REQUIRE(demo.Registered());
        StagedKelvan kelvan;
        HANDLE control = StartProgram(bin + L"\\kelvanctl.exe",
                                      {L"--stop-event", stopName, L"--timeout", L"20",
                                       L"--code-file", codeFile, kelvan.Program()},
                                      output);
        REQUIRE(control != nullptr);
        HWND window = nullptr;
        // Shown once it is complete, buttons and all.
        REQUIRE(WaitUntil([&] {
            window = FindWindowW(nullptr, L"Kelvan");
            return window != nullptr && IsWindowVisible(window);
        }, 20000));
        PostMessageW(KelvanProcess::FindChild(window, L"Config"), BM_CLICK, 0, 0);
        HWND dialog = nullptr;
        REQUIRE(WaitUntil([&] {
            return (dialog = FindWindowW(L"#32770", L"Example Effect")) != nullptr;
        }));
        // The close that the run command makes after its time, or when it is interrupted.
        CHECK(RunProgram(bin + L"\\kelvanctl.exe", {L"--signal", stopName}) == 0);
        CHECK(FinishProgram(control, 60000) == 0);
        CHECK_FALSE(IsWindow(dialog));
    }

    std::wstring said = ReadOutput(output);
    CAPTURE(std::string(said.begin(), said.end()));
    CHECK(said.find(L"first closing the window \"Example Effect\"") != std::wstring::npos);
    CHECK(said.find(L"ending it") == std::wstring::npos);
    CHECK(said.find(L"exited with code 0\n") != std::wstring::npos);
}
