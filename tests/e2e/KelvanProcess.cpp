/*
 * Starts Kelvan.exe in a folder, finds its windows from outside and sees to it that the process
 * ends. Both constructors lead to Start, which keeps the process handle and the IDs that the later
 * window searches and focus queries rely on. Searches for top-level windows poll an enumeration
 * until a match turns up or time runs out, since the program creates its windows in its own time.
 * The free functions at the end check the exit and then read the driver's record, which is
 * complete only once the process has gone.
 */
#include "KelvanProcess.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// The process ID keeps test programs running side by side apart, and the counter separates folders
// within one run: kelvan-e2e-1234-1, then kelvan-e2e-1234-2. No separator is added after temp
// because GetTempPathW ends its answer with a backslash.
std::wstring NewFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    wchar_t name[MAX_PATH + 64];
    swprintf(name, MAX_PATH + 64, L"%lskelvan-e2e-%lu-%d", temp, GetCurrentProcessId(), ++counter);
    CreateDirectoryW(name, nullptr);
    return name;
}

void RemoveFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // This test also skips the "." and ".." entries. Subfolders are not entered, and
            // RemoveDirectoryW removes only an empty folder, so one that holds a subfolder stays.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found));
        // The search must be closed before the folder is removed, as an open search keeps the
        // folder in use.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// The conditions of a search and its result, passed through the enumeration's LPARAM. For
// top-level windows a null owner, className or text means that it is not compared; a child search
// uses text alone.
struct WindowSearch {
    DWORD processId;
    HWND owner;
    const wchar_t* className;
    const wchar_t* text;
    HWND found;
};

// Returning TRUE moves on to the next window and FALSE ends the enumeration, so the first match is
// kept. Hidden windows are passed over, which is why waiting for the main window also waits until
// it is shown.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (search->owner != nullptr && GetWindow(window, GW_OWNER) != search->owner) {
        return TRUE;
    }
    if (search->className != nullptr) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (lstrcmpW(name, search->className) != 0) {
            return TRUE;
        }
    }
    if (search->text != nullptr && WindowText(window) != search->text) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// Waits until a visible top-level window matches search; null after timeoutMs.
HWND WaitForTopLevel(WindowSearch search, DWORD timeoutMs) {
    // The result of the wait can be ignored: found stays null unless a window matched. search is
    // this function's own copy, so the caller's is not changed.
    WaitUntil([&] {
        EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    }, timeoutMs);
    return search.found;
}

// text must not be null here, as it is compared without a check. Unlike the top-level search, this
// one also accepts hidden windows.
BOOL CALLBACK MatchChild(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    if (WindowText(window) == search->text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Text beyond 1023 characters is cut off, and a window without text gives an empty string.
std::wstring WindowText(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// The copies must be in place before Start. If the program could not be copied into the new
// folder, CreateProcessW finds nothing to run and Started() answers false.
KelvanProcess::KelvanProcess(const wchar_t* pluginSource)
    : directory(NewFolder()), ownsDirectory(true), process(nullptr), processId(0), threadId(0) {
    CopyFileW((TestBinaryDirectory() + L"\\Kelvan.exe").c_str(),
              (directory + L"\\Kelvan.exe").c_str(), FALSE);
    if (pluginSource != nullptr) {
        CopyFileW(pluginSource, PluginFileIn(directory).c_str(), FALSE);
    }
    Start();
}

KelvanProcess::KelvanProcess(const std::wstring& installedFolder)
    : directory(installedFolder), ownsDirectory(false), process(nullptr), processId(0),
      threadId(0) {
    Start();
}

void KelvanProcess::Start() {
    std::wstring program = directory + L"\\Kelvan.exe";
    // The quotes keep a path with spaces together as one argument. CreateProcessW may write into
    // the command line, so it gets the string's own buffer and not a constant.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // The program's folder is also its current directory. On failure process stays null and both
    // IDs stay 0.
    if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                       directory.c_str(), &startup, &info)) {
        process = info.hProcess;
        processId = info.dwProcessId;
        threadId = info.dwThreadId;
        // Only the thread's ID is needed later, for the focus query; closing the handle does not
        // affect the thread.
        CloseHandle(info.hThread);
    }
}

KelvanProcess::~KelvanProcess() {
    if (process != nullptr) {
        // A process still running here was left by a test that stopped early. It is ended and
        // waited for first, because Windows does not delete an executable while it runs.
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
    }
    if (ownsDirectory) {
        RemoveFolder(directory);
    }
}

HWND KelvanProcess::WaitForMainWindow(DWORD timeoutMs) {
    return WaitForTopLevel({processId, nullptr, nullptr, L"Kelvan", nullptr}, timeoutMs);
}

HWND KelvanProcess::WaitForOwnedWindow(HWND owner, const wchar_t* className, DWORD timeoutMs) {
    return WaitForTopLevel({processId, owner, className, nullptr, nullptr}, timeoutMs);
}

HWND KelvanProcess::FindChild(HWND parent, const wchar_t* text) {
    WindowSearch search = {0, nullptr, nullptr, text, nullptr};
    EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND KelvanProcess::FocusedWindow() const {
    // GetFocus sees only the calling thread's own input queue, so the focus in another process is
    // asked for by thread ID. This is the process's first thread, as reported by CreateProcessW.
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(threadId, &info) ? info.hwndFocus : nullptr;
}

bool KelvanProcess::WaitForExit(DWORD* exitCode, DWORD timeoutMs) {
    // A process that never started and one still running after timeoutMs both answer false and
    // leave exitCode untouched.
    if (process == nullptr || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    return GetExitCodeProcess(process, exitCode) != 0;
}

// The handle stays open, so WaitForExit can still read the exit code afterwards, and the
// destructor closes it.
void KelvanProcess::Kill() {
    if (process != nullptr) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
    }
}

std::string ProgramEndLog(const KelvanProcess& kelvan) {
    const std::vector<unsigned char> bytes = ReadFileBytes(kelvan.Directory() + L"\\Kelvan.log");
    return std::string(bytes.begin(), bytes.end());
}

void CloseAndExpectCleanExit(KelvanProcess& kelvan, HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 12345;
    REQUIRE(kelvan.WaitForExit(&exitCode));
    CHECK(exitCode == 0);
}

void CheckDriverTornDownInOrder(TestDriverSession& driver) {
    int stop = driver.FindCall(TD_stop);
    REQUIRE(stop >= 0);
    // stop is at least 0 here, so a negative answer for a call that was never made fails this
    // check as well.
    CHECK(driver.FindCall(TD_disposeBuffers) > stop);
    CHECK(driver.FindCall(TD_Release) > driver.FindCall(TD_disposeBuffers));
    CHECK(driver.record().blocksAfterStop == 0);
    CHECK(driver.record().liveInstances == 0);
    CHECK(driver.record().guardViolations == 0);
    CheckDriverCallsFromOneThread(driver);
}

DWORD CheckDriverCallsFromOneThread(TestDriverSession& driver) {
    const TestDriverRecord& record = driver.record();
    // callCount can go past the end of the array, so only the entries that exist are visited.
    const long calls = record.callCount < kTestMaxCalls ? record.callCount : kTestMaxCalls;
    DWORD owner = 0;
    long fromOthers = 0;
    for (long i = 0; i < calls; ++i) {
        const TestDriverCallRecord& call = record.calls[i];
        // outputReady belongs to the block path only when its first argument is not -1; with -1 it
        // is held to the one-thread rule like the other calls.
        const bool blockPath = call.call == TD_getSamplePosition ||
                               (call.call == TD_outputReady && call.args[0] != -1);
        if (blockPath) {
            continue;
        }
        // The first call outside the block path fixes the owner, 0 meaning none yet. Calls from
        // threads 40, 40 and 52 give owner 40 and one call from others, so the check fails.
        owner = owner == 0 ? call.threadId : owner;
        if (call.threadId != owner) {
            CAPTURE(i);
            CAPTURE(call.call);
            ++fromOthers;
        }
    }
    CHECK(fromOthers == 0);
    return owner;
}
