#pragma once
// Small helpers that test programs share: the test binary's directory, temporary paths, and
// running a helper program to its end.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The directory of the running executable, without a trailing backslash. The test doubles, the
// program and its tools are built beside every test: testdriver.dll, plugin\dsp_dee.dll (the
// test plug-in under the name the program loads), noexport\dsp_dee.dll (a DLL without
// winampDSPGetHeader2), x64\dsp_dee.dll (a 64-bit DLL), Kelvan.exe, the demo driver and
// example\dsp_dee.dll.
std::wstring TestBinaryDirectory();

// The plug-in's file in a directory (no trailing backslash), under the name the program loads:
// kPluginFileName (platform/ProductNames.h).
std::wstring PluginFileIn(const std::wstring& directory);

// A hidden top-level window at 0,0 of a class of its own, registered with procedure on first use:
// for tests that need a window to own a dialog, to answer messages or to be found by its class.
HWND CreateTestWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title,
                      DWORD style, int width, int height);

// A file name in the temporary directory, unique to this process.
std::wstring TemporaryPath(const wchar_t* name);

// A TemporaryPath whose file, if there is one, is deleted when this goes: a test that ends early
// at a failed REQUIRE leaves nothing behind. It stands wherever its path does.
class TemporaryFile {
public:
    explicit TemporaryFile(const wchar_t* name) : path(TemporaryPath(name)) {}
    ~TemporaryFile() { DeleteFileW(path.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::wstring& Path() const { return path; }
    const wchar_t* c_str() const { return path.c_str(); }
    operator const std::wstring&() const { return path; }

private:
    std::wstring path;
};

// The bytes of a file; none when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::wstring& path);

// Runs program with arguments, waits for it and answers its exit code (-1 when it cannot start).
int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
               DWORD timeoutMs = 60000);

// Starts program with arguments, its standard output and error going to outputFile when one is
// named; answers the process, or null when it cannot start.
HANDLE StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                    const std::wstring& outputFile = std::wstring());
// Waits for a started program, closes its handle and answers its exit code; -1 when it did not
// end in time (it is then ended).
int FinishProgram(HANDLE process, DWORD timeoutMs = 60000);

// Waits until the condition holds or the time is up, looking every 5 ms; answers whether it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);

// Sets or, for null, removes an environment variable of this process.
void SetEnvironment(const wchar_t* name, const wchar_t* value);

// A text as doctest can print it, which takes narrow text: ASCII as it is, anything else as '?'.
std::string Narrow(const std::wstring& text);
