// Starts a program, waits for its top-level window, and closes that window as a user would.
//   kelvanctl [--title TEXT] [--seconds N] [--screenshot FILE.bmp] [--code-file FILE]
//             [--timeout S] PROGRAM [ARGS...]
// Without --seconds it waits until the program ends by itself (the user closes the window). With
// --seconds it lets the window run that long, saves the screenshot if asked, posts WM_CLOSE and
// waits for the program to end. It prints and writes (to --code-file) the program's exit code and
// ends with it. Its own failures: 3 the window never appeared, 4 the program did not end after
// WM_CLOSE (it is then terminated), 5 the screenshot failed, 2 wrong usage or no program.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "WindowScreenshot.h"

namespace {

const int kWindowNeverAppeared = 3;
const int kDidNotClose = 4;
const int kScreenshotFailed = 5;
const int kUsage = 2;

// Quotes one argument so that CommandLineToArgvW splits it back unchanged.
std::wstring Quote(const std::wstring& argument) {
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L'"';
}

struct WindowSearch {
    DWORD processId;
    const std::wstring* title;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    if (*search->title != text) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// Polls for the window until it shows, the process ends or the time is up.
HWND WaitForWindow(HANDLE process, DWORD processId, const std::wstring& title, DWORD timeoutMs) {
    WindowSearch search = {processId, &title, nullptr};
    DWORD started = GetTickCount();
    while (GetTickCount() - started < timeoutMs) {
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
            return nullptr;
        }
    }
    return nullptr;
}

void WriteCodeFile(const std::wstring& path, DWORD code) {
    if (path.empty()) {
        return;
    }
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file != nullptr) {
        std::fprintf(file, "%ld\n", static_cast<long>(code));
        std::fclose(file);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring title = L"Kelvan";
    std::wstring screenshot;
    std::wstring codeFile;
    double seconds = -1;
    double timeout = 30;
    int next = 1;
    for (; next + 1 < argc && std::wcsncmp(argv[next], L"--", 2) == 0; next += 2) {
        std::wstring option = argv[next];
        if (option == L"--title") {
            title = argv[next + 1];
        } else if (option == L"--seconds") {
            seconds = _wtof(argv[next + 1]);
        } else if (option == L"--screenshot") {
            screenshot = argv[next + 1];
        } else if (option == L"--code-file") {
            codeFile = argv[next + 1];
        } else if (option == L"--timeout") {
            timeout = _wtof(argv[next + 1]);
        } else {
            break;
        }
    }
    if (next >= argc || std::wcsncmp(argv[next], L"--", 2) == 0) {
        std::fwprintf(stderr, L"usage: kelvanctl [--title TEXT] [--seconds N] [--screenshot "
                              L"FILE.bmp] [--code-file FILE] [--timeout S] PROGRAM [ARGS...]\n");
        return kUsage;
    }

    std::wstring program = argv[next];
    std::wstring commandLine = Quote(program);
    for (int i = next + 1; i < argc; ++i) {
        commandLine += L" " + Quote(argv[i]);
    }
    // The program starts in its own directory, as it does when a user opens it.
    std::wstring directory = program.substr(0, program.find_last_of(L"\\/") + 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        std::fwprintf(stderr, L"kelvanctl: cannot start %ls (error %lu)\n", program.c_str(),
                      GetLastError());
        return kUsage;
    }
    CloseHandle(process.hThread);

    int result = -1;
    HWND window = WaitForWindow(process.hProcess, process.dwProcessId, title,
                                static_cast<DWORD>(timeout * 1000));
    if (window == nullptr && WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
        std::fwprintf(stderr, L"kelvanctl: no window \"%ls\" after %.0f s; ending the program\n",
                      title.c_str(), timeout);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result = kWindowNeverAppeared;
    } else if (window != nullptr) {
        std::wprintf(L"kelvanctl: the window \"%ls\" is open\n", title.c_str());
        std::fflush(stdout);
        if (seconds >= 0) {
            WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds * 1000));
        } else {
            Sleep(500);  // let it paint before the picture
        }
        if (!screenshot.empty() && IsWindow(window)) {
            std::wstring error;
            if (SaveWindowScreenshot(window, screenshot, &error)) {
                std::wprintf(L"kelvanctl: screenshot saved to %ls\n", screenshot.c_str());
            } else {
                std::fwprintf(stderr, L"kelvanctl: no screenshot: %ls\n", error.c_str());
                result = kScreenshotFailed;
            }
        }
        if (seconds >= 0 && IsWindow(window)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout * 1000)) !=
                WAIT_OBJECT_0) {
                std::fwprintf(stderr, L"kelvanctl: still running %.0f s after WM_CLOSE; ending "
                                      L"it\n", timeout);
                TerminateProcess(process.hProcess, 1);
                result = kDidNotClose;
            }
        }
        WaitForSingleObject(process.hProcess, INFINITE);
    }

    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    std::wprintf(L"kelvanctl: %ls exited with code %lu\n", program.c_str(), exitCode);
    WriteCodeFile(codeFile, exitCode);
    return result >= 0 ? result : static_cast<int>(exitCode);
}
