// The Windows helpers of the run script: kelvanctl starts a program, waits for its window,
// optionally photographs it, closes it as a user would and reports the program's exit code;
// regdriver lists a driver under a name and removes it again.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/TestPrograms.h"

namespace {

std::wstring Binary(const wchar_t* name) { return TestBinaryDirectory() + L"\\" + name; }

// Bytes are taken as they stand, with no newline translation, so a comparison with "0\n" also
// fails on a carriage return or a missing line end.
std::string ReadText(const std::wstring& path) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads four bytes, lowest first, as BMP headers store them: 96 00 00 00 gives 150. The top byte
// is widened to unsigned before its shift, because a value from 128 up would otherwise be shifted
// into the sign bit of an int. The caller makes sure that at + 3 lies within the bytes.
long Get32(const std::vector<unsigned char>& bytes, size_t at) {
    return static_cast<long>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                             (static_cast<unsigned long>(bytes[at + 3]) << 24));
}

// A null value reads the key's default value. On a missing key or value, a type other than REG_SZ
// or a text too long for the buffer it answers false and leaves text as it was, so after a failed
// read text still holds the previous result.
bool ReadRegistryString(const std::wstring& key, const wchar_t* value, std::wstring* text) {
    wchar_t buffer[512] = {};
    // The size is in bytes and goes in one character short of the buffer, so the last element
    // stays zero and ends the text.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return false;
    }
    *text = buffer;
    return true;
}

}  // namespace

TEST_CASE("kelvanctl closes the window after the time given and reports the exit code") {
    struct ControlCase {
        const char* name;
        std::vector<std::wstring> options;
        std::vector<std::wstring> fakeArguments;
        int expectedResult;  // kelvanctl's own exit code
        const char* expectedCode;  // what the code file says
        bool screenshot;
    };
    // Both files serve all the cases, which is why the loop deletes them before each run.
    TemporaryFile shot(L"window.bmp");
    TemporaryFile codeFile(L"code.txt");
    // The third case relies on fakekelvan closing itself after 700 ms. In the fourth the title is
    // not the one waited for, so after the 2 second timeout kelvanctl answers 3 while the code
    // file says 1, the code of the program it ended.
    const ControlCase cases[] = {
        {"closed with WM_CLOSE, exit code 0, screenshot",
         {L"--seconds", L"1", L"--screenshot", shot}, {L"0"}, 0, "0", true},
        {"the program's own exit code is passed on", {L"--seconds", L"0.2"}, {L"7"}, 7, "7",
         false},
        {"no --seconds: waits until the program ends by itself", {}, {L"5", L"Kelvan", L"700"}, 5,
         "5", false},
        {"the window never appears: the program is ended",
         {L"--timeout", L"2", L"--seconds", L"1"}, {L"0", L"Another title"}, 3, "1", false},
    };
    for (const ControlCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        // Without this, a run that writes no file could pass on what the case before it left
        // behind.
        DeleteFileW(shot.c_str());
        DeleteFileW(codeFile.c_str());
        // The order matters: kelvanctl's own options come first, then the program's path, and what
        // follows the path goes to fakekelvan.
        std::vector<std::wstring> arguments = c.options;
        arguments.push_back(L"--code-file");
        arguments.push_back(codeFile);
        arguments.push_back(Binary(L"fakekelvan.exe"));
        arguments.insert(arguments.end(), c.fakeArguments.begin(), c.fakeArguments.end());
        DWORD started = GetTickCount();
        CHECK(RunProgram(Binary(L"kelvanctl.exe"), arguments) == c.expectedResult);
        CHECK(ReadText(codeFile) == std::string(c.expectedCode) + "\n");
        // Looks at the first option only, so the case that starts with --timeout is left out, as
        // is the one without options. "0.2" demands at least 200 ms. The unsigned difference stays
        // right when the tick count wraps.
        if (c.options.size() >= 2 && c.options[0] == L"--seconds") {
            // It let the window run for the time given before closing it.
            CHECK(GetTickCount() - started >= static_cast<DWORD>(_wtof(c.options[1].c_str()) *
                                                                 1000));
        }
        if (!c.screenshot) {
            continue;
        }
        std::vector<unsigned char> bmp = ReadFileBytes(shot);
        // 54 bytes are the 14 of the file header and the 40 of the info header. The checks below
        // index into them, so a shorter file has to end the test here.
        REQUIRE(bmp.size() > 54);
        CHECK(bmp[0] == 'B');
        CHECK(bmp[1] == 'M');
        CHECK(Get32(bmp, 2) == static_cast<long>(bmp.size()));
        // Width and height are those fakekelvan passes to CreateWindowW, so the picture has to
        // hold the whole window with its frame and caption, not just the client area.
        long width = Get32(bmp, 18);
        long height = Get32(bmp, 22);
        CHECK(width == 150);
        CHECK(height == 135);
        CHECK((bmp[28] | (bmp[29] << 8)) == 24);
        // The middle of the window is its red client area.
        long rowBytes = (width * 3 + 3) & ~3L;
        // Rows are padded to a multiple of 4 bytes: 150 pixels take 450, stored as 452. The middle
        // is then 54 + 67 * 452 + 75 * 3 = 30563. Row 67 of 135 is the middle one whether rows are
        // stored from the top or from the bottom.
        size_t middle = 54 + static_cast<size_t>((height / 2) * rowBytes + (width / 2) * 3);
        REQUIRE(middle + 2 < bmp.size());
        CHECK(bmp[middle] == 0);        // blue
        CHECK(bmp[middle + 1] == 0);    // green
        CHECK(bmp[middle + 2] == 255);  // red
    }
    // Usage it cannot follow: nothing is started.
    const std::vector<std::wstring> usageCases[] = {
        {},
        {L"--seconds", L"abc", Binary(L"fakekelvan.exe")},
        {L"--seconds", L"-1", Binary(L"fakekelvan.exe")},
        {L"--no-such-option", Binary(L"fakekelvan.exe")},
    };
    // A missing program, a time that is no number, a negative time and an unknown option all
    // answer 2, which keeps them apart from the 3 of a window that never appeared.
    for (const std::vector<std::wstring>& arguments : usageCases) {
        CHECK(RunProgram(Binary(L"kelvanctl.exe"), arguments) == 2);
    }
}

TEST_CASE("kelvanctl prints exit codes in decimal and Windows status codes in hexadecimal") {
    struct CodeCase {
        const wchar_t* code;
        const wchar_t* mode;  // fakekelvan's
        const char* written;  // in the code file
        const char* said;     // in what it prints
    };
    // The "-" matches neither "box" nor "crash" and only fills fakekelvan's fourth place. Where
    // said ends in a newline, nothing may follow the code: 0x40010004 gets no explanation in
    // brackets. In the crash row the code passed is only the expectation, since the program dies
    // before it could return it.
    const CodeCase cases[] = {
        {L"0", L"-", "0", "exited with code 0\n"},
        {L"255", L"-", "255", "exited with code 255\n"},
        {L"0xC0000005", L"-", "0xC0000005", "exited with code 0xC0000005 (an access violation)"},
        {L"0xC00000FD", L"-", "0xC00000FD", "exited with code 0xC00000FD (a stack overflow)"},
        {L"0x40010004", L"-", "0x40010004", "exited with code 0x40010004\n"},
        // A real crash: the prefix shows no crash dialog, so the program ends with its code.
        {L"0xC0000005", L"crash", "0xC0000005",
         "exited with code 0xC0000005 (an access violation)"},
    };
    TemporaryFile codeFile(L"code.txt");
    TemporaryFile output(L"output.txt");
    for (const CodeCase& c : cases) {
        std::string written = c.written;
        CAPTURE(written);
        HANDLE control = StartProgram(Binary(L"kelvanctl.exe"),
                                      {L"--seconds", L"0.2", L"--code-file", codeFile,
                                       Binary(L"fakekelvan.exe"), c.code, L"Kelvan", L"0",
                                       c.mode},
                                      output);
        REQUIRE(control != nullptr);
        // Base 0 reads decimal and 0x alike, as fakekelvan does. The cast matters for codes above
        // the int range: 0xC0000005 is 3221225477 and becomes -1073741819.
        CHECK(FinishProgram(control) == static_cast<int>(std::wcstoul(c.code, nullptr, 0)));
        CHECK(ReadText(codeFile) == written + "\n");
        std::vector<unsigned char> bytes = ReadFileBytes(output);
        std::string said(bytes.begin(), bytes.end());
        CHECK(said.find(c.said) != std::string::npos);
    }
}

// While its box is open, fakekelvan only notes a WM_CLOSE and destroys its window once the box is
// gone, so its own exit code can come back only if the box gets closed.
TEST_CASE("kelvanctl closes a box that is open over the window first, and says so") {
    TemporaryFile codeFile(L"code.txt");
    TemporaryFile output(L"output.txt");
    // The box waits for no one: without closing it first the close would wait out the timeout.
    HANDLE control = StartProgram(Binary(L"kelvanctl.exe"),
                                  {L"--seconds", L"0.5", L"--timeout", L"10", L"--code-file",
                                   codeFile, Binary(L"fakekelvan.exe"), L"3", L"Kelvan", L"0",
                                   L"box"},
                                  output);
    REQUIRE(control != nullptr);
    CHECK(FinishProgram(control) == 3);
    // 3 is also kelvanctl's answer when no window appears, but then the code file says 1. This
    // line and the absence of "ending it" show that the program ended by itself.
    CHECK(ReadText(codeFile) == "3\n");
    std::vector<unsigned char> bytes = ReadFileBytes(output);
    std::string said(bytes.begin(), bytes.end());
    CHECK(said.find("first closing the window \"Fake notice\"") != std::string::npos);
    CHECK(said.find("ending it") == std::string::npos);
}

TEST_CASE("kelvanctl closes the program when it is told to stop, and parks the pointer") {
    // The process id keeps test runs at the same time from stopping each other's kelvanctl.
    const std::wstring name = L"kelvanctl-test-stop-" + std::to_wstring(GetCurrentProcessId());
    TemporaryFile output(L"output.txt");
    // Moves the pointer away from the corner first, so that finding it at 0, 0 later proves that
    // kelvanctl put it there.
    SetCursorPos(500, 400);
    HANDLE control = StartProgram(Binary(L"kelvanctl.exe"),
                                  {L"--stop-event", name, L"--park-pointer",
                                   Binary(L"fakekelvan.exe"), L"9"},
                                  output);
    REQUIRE(control != nullptr);
    HWND window = nullptr;
    // Polls every 20 ms for up to 20 seconds, as the window belongs to a program that kelvanctl
    // has yet to start.
    for (DWORD started = GetTickCount(); window == nullptr && GetTickCount() - started < 20000;) {
        window = FindWindowW(L"FakeKelvan", L"Kelvan");
        Sleep(20);
    }
    REQUIRE(window != nullptr);
    // Parked once the window is open.
    POINT pointer = {-1, -1};
    for (DWORD started = GetTickCount(); GetTickCount() - started < 10000; Sleep(20)) {
        GetCursorPos(&pointer);
        if (pointer.x == 0 && pointer.y == 0) {
            break;
        }
    }
    CHECK(pointer.x == 0);
    CHECK(pointer.y == 0);
    // Without a time to run, only the stop request ends it.
    CHECK(WaitForSingleObject(control, 300) == WAIT_TIMEOUT);
    // A second kelvanctl raises the event by name, and the first then closes the program and
    // passes on its 9.
    CHECK(RunProgram(Binary(L"kelvanctl.exe"), {L"--signal", name}) == 0);
    CHECK(FinishProgram(control, 20000) == 9);
    std::vector<unsigned char> bytes = ReadFileBytes(output);
    std::string said(bytes.begin(), bytes.end());
    CHECK(said.find("asked to stop") != std::string::npos);
    CHECK(RunProgram(Binary(L"kelvanctl.exe"), {L"--signal", name}) == 1);  // no one waits now
}

TEST_CASE("regdriver lists a driver where hosts look for it, and removes it") {
    const wchar_t* name = L"Kelvan regdriver test";
    const wchar_t* classId = L"{0E1D2C3B-4A59-4867-9586-A4B3C2D1E0F9}";
    // The path need not exist, since it is only stored and read back as text.
    const std::wstring dll = L"C:\\somewhere\\driver.dll";
    const std::wstring nameKey = std::wstring(L"SOFTWARE\\ASIO\\") + name;
    const std::wstring serverKey =
        std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + classId + L"\\InprocServer32";
    std::wstring tool = Binary(L"regdriver.exe");

    REQUIRE(RunProgram(tool, {L"add", name, classId, dll}) == 0);
    std::wstring text;
    CHECK(ReadRegistryString(nameKey, L"CLSID", &text));
    CHECK(text == classId);
    CHECK(ReadRegistryString(nameKey, L"Description", &text));
    CHECK(text == name);
    // The DLL's path is the key's default value, hence the null name.
    CHECK(ReadRegistryString(serverKey, nullptr, &text));
    CHECK(text == dll);
    CHECK(ReadRegistryString(serverKey, L"ThreadingModel", &text));
    CHECK(text == L"Apartment");

    CHECK(RunProgram(tool, {L"remove", name, classId}) == 0);
    CHECK_FALSE(ReadRegistryString(nameKey, L"CLSID", &text));
    CHECK_FALSE(ReadRegistryString(serverKey, nullptr, &text));

    struct UsageCase { const char* name; std::vector<std::wstring> arguments; int expected; };
    // 2 stands for a command line that cannot be followed, 1 for arguments that are complete but
    // refused. The 38-character text passes the length and brace tests of WriteAsioDriverEntry, so
    // that only CLSIDFromString can turn it down.
    const UsageCase cases[] = {
        {"no arguments", {}, 2},
        {"unknown action", {L"list"}, 2},
        {"add without a path", {L"add", name, classId}, 2},
        {"class id without braces", {L"add", name, L"0E1D2C3B-4A59-4867-9586-A4B3C2D1E0F9", dll},
         1},
        {"class id that is not one", {L"add", name, L"{not-a-class-id-at-all-but-38-chars!!}", dll},
         1},
        {"a name with a backslash", {L"add", L"a\\b", classId, dll}, 1},
    };
    for (const UsageCase& c : cases) {
        std::string caseName = c.name;
        CAPTURE(caseName);
        CHECK(RunProgram(tool, c.arguments) == c.expected);
    }
    // The refused calls must not have listed the name again after its removal.
    CHECK_FALSE(ReadRegistryString(nameKey, L"CLSID", &text));
}
