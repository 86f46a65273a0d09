#include <windows.h>

#include <doctest/doctest.h>

#include <string>

namespace {

const DWORD kNoExitCode = 0xDEADBEEF;

// Runs the entry test program that sits beside this one and gives its exit code.
DWORD RunEntryApp(const std::wstring& arguments) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring program(path);
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"framework_entry_app.exe";
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return kNoExitCode;
    }
    DWORD code = kNoExitCode;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, kNoExitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

TEST_CASE("WinMain: the argument list, Main's result as the exit code, the teardown") {
    struct EntryCase {
        const wchar_t* arguments;
        DWORD exitCode;
    };
    const EntryCase cases[] = {
        {L"", 0},              // one entry, the program itself
        {L"exit 42", 42},      // Main's result is the exit code unchanged
        {L"exit 0", 0},
        {L"exit 7", 7},
        {L"names", 0},         // a fresh process names classes from Zel_1000
        {L"teardown", 0},      // nothing left, default font deleted, stock font valid
        {L"components", 0},
        {L"unknown", 10},      // the program's own failure code gets through as well
    };
    for (const EntryCase& c : cases) {
        CAPTURE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        CHECK(RunEntryApp(c.arguments) == c.exitCode);
    }
}
