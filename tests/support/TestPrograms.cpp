/*
 * Gives tests their paths, file contents, windows and child processes. RunProgram is StartProgram
 * followed by FinishProgram; a test that must act while the program runs calls the two itself. The
 * process handle then belongs to the caller until FinishProgram closes it, so it must be finished
 * exactly once and not used afterwards. WaitUntil polls for effects that have no handle to wait
 * on.
 */
#include "TestPrograms.h"

#include <cstdio>

#include "platform/ProductNames.h"

std::wstring TestBinaryDirectory() {
    wchar_t path[MAX_PATH] = {};
    // A failed call answers 0, which leaves the path empty and the directory ".".
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    size_t slash = directory.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : directory.substr(0, slash);
}

std::vector<unsigned char> ReadFileBytes(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return bytes;
    }
    unsigned char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return bytes;
}

std::wstring PluginFileIn(const std::wstring& directory) {
    return directory + L"\\" + kPluginFileName;
}

HWND CreateTestWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title,
                      DWORD style, int width, int height) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    // Registering a name again fails, and the result is ignored on purpose: the window is then
    // made from the existing class, so the procedure of the first call stays in force.
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, className, title, style, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

std::wstring TemporaryPath(const wchar_t* name) {
    wchar_t directory[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, directory);
    // GetTempPathW ends its answer with a backslash, so none is added here.
    return std::wstring(directory) + L"kelvan-demo-" + std::to_wstring(GetCurrentProcessId()) +
           L"-" + name;
}

int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
               DWORD timeoutMs) {
    HANDLE process = StartProgram(program, arguments);
    return process == nullptr ? -1 : FinishProgram(process, timeoutMs);
}

HANDLE StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                    const std::wstring& outputFile) {
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) {
        commandLine += L" \"" + argument + L"\"";  // the tests pass no quotes or trailing '\'
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // The child can use the file only through an inheritable handle. Sharing for reading and
        // writing lets the test open the file while the program still runs.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer, not a
    // constant. Handles are inherited only when there is an output file to pass on.
    BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr,
                                  output != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &startup,
                                  &process);
    // The child has its own copy of the handle by now; this one would keep the file open after the
    // child ends.
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    if (!started) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

int FinishProgram(HANDLE process, DWORD timeoutMs) {
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        TerminateProcess(process, 1);
        // TerminateProcess only starts the ending. Waiting here makes sure the process is gone
        // before the test goes on, and code keeps its -1.
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
    return static_cast<int>(code);
}

void SetEnvironment(const wchar_t* name, const wchar_t* value) {
    SetEnvironmentVariableW(name, value);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) {
            return true;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (GetTickCount() - start > timeoutMs) {
            // One last look, since the condition may have come true after the check above.
            return condition();
        }
        Sleep(5);
    }
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        // Each UTF-16 unit is taken by itself, so a character outside the basic plane becomes two
        // question marks.
        narrow += c < 128 ? static_cast<char>(c) : '?';
    }
    return narrow;
}
