// The run command's audio path, end to end: the real Kelvan.exe with the demo driver registered
// as "ASIO4ALL v2" and the example effect beside it as dsp_dee.dll. The effect's own dialog
// changes the gain while audio streams, and the driver's recording shows the change.
#include <doctest/doctest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DemoDriverIds.h"
#include "KelvanProcess.h"
#include "TestSupport.h"
#include "WavReader.h"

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

int Peak(const std::vector<short>& samples, size_t firstFrame, size_t frames) {
    int peak = 0;
    for (size_t i = firstFrame * 2; i < (firstFrame + frames) * 2 && i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return peak;
}

}  // namespace

TEST_CASE("the example effect's dialog changes the recorded sound while audio streams") {
    std::wstring bin = TestBinaryDirectory();
    REQUIRE(RegisterAsioDriver(L"ASIO4ALL v2", kDemoDriverClassId, bin + L"\\demodriver.dll"));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring recording = std::wstring(temp) + L"kelvan-e2e-demo-recording.wav";
    DeleteFileW(recording.c_str());
    SetEnvironmentVariableW(L"KELVAN_DEMO_RECORDING", recording.c_str());

    {
        KelvanProcess kelvan((bin + L"\\example\\dsp_dee.dll").c_str());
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
        LONGLONG changedAt = FileSize(recording);
        // Another second at half the gain, with the dialog still open.
        REQUIRE(WaitUntil([&] { return FileSize(recording) > changedAt + 44100 * 4; }));

        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        REQUIRE(WaitUntil([&] { return !IsWindow(dialog); }));
        PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD exitCode = 12345;
        REQUIRE(kelvan.WaitForExit(&exitCode));
        CHECK(exitCode == 0);
    }
    SetEnvironmentVariableW(L"KELVAN_DEMO_RECORDING", nullptr);
    UnregisterAsioDriver(L"ASIO4ALL v2", kDemoDriverClassId);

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
