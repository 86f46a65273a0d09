/*
 * Runs the real engine over the test driver and plug-in and lets a test wait for the outcome. The
 * engine's owner is a hidden window on the test's thread, so a reset request takes effect only
 * when PumpMessages dispatches it; that is why WaitFor pumps between looks at its condition. The
 * sample helpers copy 32-bit values in and out of byte arrays.
 */
#include "EngineTestRun.h"

#include <cstring>

#include "engine/Engine.h"

namespace {

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == EngineResetMessage()) {
        EngineReset();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND TestOwnerWindow() {
    static HWND window =
        CreateTestWindow(L"KelvanTestOwner", OwnerProc, L"Kelvan test owner", WS_POPUP, 10, 10);
    return window;
}

void PumpMessages(DWORD milliseconds) {
    // This returns as soon as a message arrives, so milliseconds is the longest wait, not a fixed
    // one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!condition()) {
        // Unsigned subtraction stays right when the tick count wraps to 0.
        if (GetTickCount() - start > timeoutMs) {
            return condition();
        }
        PumpMessages(1);
    }
    return true;
}

bool WaitForBlocks(const TestDriverRecord& record, long count, DWORD timeoutMs) {
    return WaitFor([&] { return record.blockCount >= count; }, timeoutMs);
}

void OpenAndStartEngine(const std::wstring& pluginDirectory) {
    EngineOpen(pluginDirectory.c_str(), TestOwnerWindow());
    EngineStart();
}

bool StreamBlocks(TestDriverSession& driver, long blocks, const std::wstring& pluginDirectory,
                  DWORD timeoutMs) {
    // The config must be complete before the engine opens and starts the driver.
    driver.config().blockCount = blocks;
    driver.config().pacing = TD_AsFastAsPossible;
    OpenAndStartEngine(pluginDirectory);
    bool arrived = WaitForBlocks(driver.record(), blocks, timeoutMs);
    EngineClose();
    return arrived;
}

void SetSignal32(TestDriverConfig& config, int channel, const long* values, int count) {
    for (int i = 0; i < kTestSignalFrames; ++i) {
        std::memcpy(&config.inputSignal[channel][i * 4], &values[i % count], 4);
    }
}

long InputSample32(const TestDriverConfig& config, int channel, long block, long frame) {
    // The signal runs on across blocks and repeats: with 512 frames a block, frame 3 of block 2 is
    // signal frame 1027, modulo the signal's length.
    long index = (block * config.preferredSize + frame) % kTestSignalFrames;
    long sample;
    std::memcpy(&sample, &config.inputSignal[channel][index * 4], 4);
    return sample;
}

long OutputSample32(const TestDriverRecord& record, int block, int channel, long frame) {
    long sample;
    std::memcpy(&sample, &record.outputs[block][channel][frame * 4], 4);
    return sample;
}

