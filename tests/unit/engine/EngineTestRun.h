#pragma once
// Helpers shared by the engine tests: they run the real engine over the test driver and the test
// plug-in, through the host library, the way the program does.

#include <functional>
#include <string>

#include "tests/support/BlockCheck.h"
#include "tests/support/TestSupport.h"

// A hidden window of this thread that stands in for the main window: it carries out the
// driver's reset requests with EngineReset when its messages are handled.
HWND TestOwnerWindow();

// Handles this thread's messages for up to milliseconds, as the program's message loop would.
void PumpMessages(DWORD milliseconds);

// Waits until the driver has completed count blocks, handling this thread's messages meanwhile;
// false after timeoutMs.
bool WaitForBlocks(const TestDriverRecord& record, long count, DWORD timeoutMs = 20000);

// Waits until the condition holds, handling this thread's messages meanwhile; false after
// timeoutMs.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 20000);

// Opens the engine with the plug-in in pluginDirectory, owned by TestOwnerWindow, and starts it.
void OpenAndStartEngine(
    const std::wstring& pluginDirectory = TestPluginSession::PluginDirectory());

// Opens the engine with the plug-in in pluginDirectory, lets the driver deliver blocks blocks as
// fast as it can, and closes the engine again. False when the blocks did not all arrive.
bool StreamBlocks(TestDriverSession& driver, long blocks, const std::wstring& pluginDirectory,
                  DWORD timeoutMs = 20000);

// Fills the whole input signal of a channel with values, repeated, as 32-bit samples.
void SetSignal32(TestDriverConfig& config, int channel, const long* values, int count);

// Sample frame of input channel in block (32-bit types), as the driver delivers it.
long InputSample32(const TestDriverConfig& config, int channel, long block, long frame);

// Sample frame of output channel in a recorded block (32-bit types).
long OutputSample32(const TestDriverRecord& record, int block, int channel, long frame);

// What the engine makes of an Int32LSB sample that a plug-in leaves unchanged.
inline long Truncated16(long sample) {
    return static_cast<long>(static_cast<unsigned long>(sample) & 0xffff0000UL);
}

