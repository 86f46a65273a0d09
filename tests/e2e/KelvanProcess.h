#pragma once
// Runs the real Kelvan.exe as a process of its own, from a fresh folder that holds a copy of the
// executable and, if asked, a plug-in under the name the program loads. The test sessions of the
// driver and the plug-in must exist before it starts: the program inherits their environment.

#include <windows.h>

#include <string>

#include "tests/support/TestPrograms.h"

class TestDriverSession;

class KelvanProcess {
public:
    // pluginSource: a DLL copied beside the program as dsp_dee.dll; null for none.
    explicit KelvanProcess(const wchar_t* pluginSource);
    // Runs the Kelvan.exe that is already in installedFolder, with what a user put beside it;
    // the folder is left as it was.
    explicit KelvanProcess(const std::wstring& installedFolder);
    ~KelvanProcess();

    bool Started() const { return process != nullptr; }
    const std::wstring& Directory() const { return directory; }
    DWORD ThreadId() const { return threadId; }
    DWORD ProcessId() const { return processId; }

    // The program's visible top-level window titled "Kelvan", or null when none came in time.
    HWND WaitForMainWindow(DWORD timeoutMs = 10000);
    // A visible window of the program owned by owner with that class ("#32770": a message box).
    HWND WaitForOwnedWindow(HWND owner, const wchar_t* className, DWORD timeoutMs = 10000);
    // A child of the window with that text, or null.
    static HWND FindChild(HWND parent, const wchar_t* text);
    // The window that has the keyboard focus in the program's GUI thread.
    HWND FocusedWindow() const;

    // Waits for the process to end and reads its exit code on this side.
    bool WaitForExit(DWORD* exitCode, DWORD timeoutMs = 15000);
    // Ends the process at once, as a kill does, and waits until it has gone.
    void Kill();

private:
    void Start();

    std::wstring directory;
    bool ownsDirectory;
    HANDLE process;
    DWORD processId;
    DWORD threadId;
};

// What the program wrote to Kelvan.log beside it (ProgramEnd.h), as text; empty when nothing.
std::string ProgramEndLog(const KelvanProcess& kelvan);

// The text of a window of another process.
std::wstring WindowText(HWND window);

// Closes the program as a user would, by WM_CLOSE to its window, and checks that it ends with
// exit code 0.
void CloseAndExpectCleanExit(KelvanProcess& kelvan, HWND window);

// Once the program has ended: it stopped the test driver, disposed of its buffers and released
// it, in that order; no block came after the stop, nothing was written outside the buffers, no
// instance is left, and every call but the block path's came from one thread
// (CheckDriverCallsFromOneThread).
void CheckDriverTornDownInOrder(TestDriverSession& driver);

// Every call the program made into the driver, from its creation to its release, came from one
// thread, but those of the block path inside a block (outputReady, getSamplePosition). Answers
// that thread (0 when there was no call).
DWORD CheckDriverCallsFromOneThread(TestDriverSession& driver);
