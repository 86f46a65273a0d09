// Runs a program, waits for it and writes its exit code, read on the Windows side, to a file.
//   winrun.exe CODE_FILE PROGRAM [ARGS...]
// Arguments after PROGRAM are passed on as they came.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Quotes one argument the way CommandLineToArgvW splits it again.
std::wstring Quote(const wchar_t* argument) {
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (const wchar_t* c = argument; *c != L'\0'; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        if (*c == L'"') {
            text.append(backslashes * 2 + 1, L'\\');
        } else {
            text.append(backslashes, L'\\');
        }
        backslashes = 0;
        text += *c;
    }
    text.append(backslashes * 2, L'\\');
    text += L'"';
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: winrun CODE_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    std::wstring commandLine;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) {
            commandLine += L' ';
        }
        commandLine += Quote(argv[i]);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    DWORD exitCode = 0xFFFFFFFF;
    if (CreateProcessW(argv[2], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        std::fwprintf(stderr, L"winrun: cannot start %ls (error %lu)\n", argv[2], GetLastError());
    }
    FILE* file = _wfopen(argv[1], L"w");
    if (file == nullptr) {
        return 3;
    }
    std::fprintf(file, "%ld\n", static_cast<long>(exitCode));
    std::fclose(file);
    return 0;
}
