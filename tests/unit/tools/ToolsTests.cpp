// The Windows helpers of the run script: kelvanctl starts a program, waits for its window,
// optionally photographs it, closes it as a user would and reports the program's exit code;
// regdriver lists a driver under a name and removes it again, and never overwrites or removes
// another driver's registration unless told to replace it, which it then puts back.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/ProductNames.h"
#include "tests/support/TestPrograms.h"

namespace {

std::wstring Binary(const wchar_t* name) { return TestBinaryDirectory() + L"\\" + name; }

// Gives the file's bytes as text with no newline conversion here, so the comparisons with "\n"
// below are exact.
std::string ReadText(const std::wstring& path) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads four bytes as a little-endian number: 92 EE 00 00 gives 0xEE92, which is 61074. Nothing
// checks the range, so the caller must make sure that at + 3 lies inside bytes. The top byte is
// widened to unsigned long first, because shifting it by 24 as an int could run into the sign bit.
long Get32(const std::vector<unsigned char>& bytes, size_t at) {
    return static_cast<long>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                             (static_cast<unsigned long>(bytes[at + 3]) << 24));
}

// A null value name reads the key's default value, which is where a class keeps its DLL path. On
// failure text stays as it was, so a caller that reuses one string must check the result before
// trusting the contents.
bool ReadRegistryString(const std::wstring& key, const wchar_t* value, std::wstring* text) {
    wchar_t buffer[512] = {};
    // The size is in bytes, 1022 of the buffer's 1024, and the terminator counts towards it. A
    // string of more than 510 characters therefore fails instead of being cut short.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return false;
    }
    *text = buffer;
    return true;
}

// Creates the key together with any parents that are missing, then sets one string in it; a null
// value name sets the default value. No view flag is passed, so a 32-bit process in a 64-bit
// Windows writes to the 32-bit view.
bool WriteRegistryString(const std::wstring& path, const wchar_t* value, const std::wstring& text) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The length of a REG_SZ value is given in bytes and includes the terminating null, hence
    // size() + 1 times the size of a wchar_t.
    const bool ok = RegSetValueExW(key, value, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
                    ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Any failure to open the key counts as absent, not just a missing key.
bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Another vendor's driver as its installer lists it, with a value of its own beside the two that
// hosts read; removed again when the test ends.
class ForeignDriver {
public:
    // The writes are chained, so the first failure skips the rest and leaves written false. The
    // object is constructed all the same, which means its destructor still clears away whatever
    // was written before the failure.
    ForeignDriver(const std::wstring& name, const std::wstring& classId, const std::wstring& dll)
        : nameKey(L"SOFTWARE\\ASIO\\" + name),
          classKey(L"SOFTWARE\\Classes\\CLSID\\" + classId) {
        written = WriteRegistryString(nameKey, L"CLSID", classId) &&
                  WriteRegistryString(nameKey, L"Description", L"Foreign ASIO Driver") &&
                  WriteRegistryString(nameKey, L"Vendor", L"Somebody else") &&
                  WriteRegistryString(classKey + L"\\InprocServer32", nullptr, dll);
    }
    // Also runs when a REQUIRE ends the test early, since doctest leaves the test by an exception.
    // It deletes the name's key whatever that holds by then, so an entry regdriver put in its
    // place goes too.
    ~ForeignDriver() {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, nameKey.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey.c_str());
    }
    // True only when all four values were written; a test should require it before relying on the
    // foreign entry.
    bool written;

private:
    std::wstring nameKey;
    std::wstring classKey;
};

}  // namespace

// Each case runs kelvanctl with its options, the code file, the fake program and the fake's
// arguments, in that order. The result and the code file are separate checks because they can
// differ: when the window never appears, kelvanctl itself answers 3 while the file holds 1.
TEST_CASE("kelvanctl closes the window after the time given and reports the exit code") {
    struct ControlCase {
        const char* name;
        // The check of the running time below only looks at cases whose first option is --seconds,
        // with its value second.
        std::vector<std::wstring> options;
        std::vector<std::wstring> fakeArguments;
        int expectedResult;  // kelvanctl's own exit code
        const char* expectedCode;  // what the code file says
        bool screenshot;
    };
    TemporaryFile shot(L"window.bmp");
    TemporaryFile codeFile(L"code.txt");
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
        // Both files are shared by all cases, so they are deleted first; otherwise a result left
        // by the case before could pass for this one's.
        DeleteFileW(shot.c_str());
        DeleteFileW(codeFile.c_str());
        std::vector<std::wstring> arguments = c.options;
        arguments.push_back(L"--code-file");
        arguments.push_back(codeFile);
        arguments.push_back(Binary(L"fakekelvan.exe"));
        arguments.insert(arguments.end(), c.fakeArguments.begin(), c.fakeArguments.end());
        // Taken before kelvanctl starts, so the measured time includes the start of both programs.
        // That is why only a lower bound is checked.
        DWORD started = GetTickCount();
        CHECK(RunProgram(Binary(L"kelvanctl.exe"), arguments) == c.expectedResult);
        CHECK(ReadText(codeFile) == std::string(c.expectedCode) + "\n");
        // The size test comes first because the third case has no options to index. The fourth
        // begins with --timeout and is not timed either. For "0.2" the bound is 200 ms, and the
        // unsigned subtraction stays right when the tick count wraps around.
        if (c.options.size() >= 2 && c.options[0] == L"--seconds") {
            // It let the window run for the time given before closing it.
            CHECK(GetTickCount() - started >= static_cast<DWORD>(_wtof(c.options[1].c_str()) *
                                                                 1000));
        }
        if (!c.screenshot) {
            continue;
        }
        std::vector<unsigned char> bmp = ReadFileBytes(shot);
        // 54 bytes are the 14-byte file header and the 40-byte info header of a BMP. Requiring
        // more than that keeps the fixed offsets read below inside the data.
        REQUIRE(bmp.size() > 54);
        CHECK(bmp[0] == 'B');
        CHECK(bmp[1] == 'M');
        CHECK(Get32(bmp, 2) == static_cast<long>(bmp.size()));
        // Width and height are at offsets 18 and 22 of the file. The expected 150 by 135 is the
        // size the fake passes to CreateWindowW, so the picture covers the whole window with its
        // frame and caption, not just the client area.
        long width = Get32(bmp, 18);
        long height = Get32(bmp, 22);
        CHECK(width == 150);
        CHECK(height == 135);
        // The bits per pixel, a 16-bit field at offset 28. The three bytes per pixel assumed below
        // depend on it being 24.
        CHECK((bmp[28] | (bmp[29] << 8)) == 24);
        // The middle of the window is its red client area.
        long rowBytes = (width * 3 + 3) & ~3L;
        // Rows are padded to a multiple of four bytes: 150 pixels take 450 bytes and the row 452.
        // The middle pixel is then at 54 + 67 * 452 + 75 * 3 = 30563. Whether rows are stored from
        // the top or from the bottom hardly matters in the middle of a plain red area.
        size_t middle = 54 + static_cast<size_t>((height / 2) * rowBytes + (width / 2) * 3);
        // The pixel takes three bytes, so its last one must also be inside the file before any is
        // read.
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
    // The fake gets no exit code in these cases and would end with 0, so a 2 can only be
    // kelvanctl's own answer to the command line.
    for (const std::vector<std::wstring>& arguments : usageCases) {
        CHECK(RunProgram(Binary(L"kelvanctl.exe"), arguments) == 2);
    }
}

// The fake ends with whatever code it is given, which lets status codes be tested without a real
// crash; only the last case truly crashes. Small codes must come out in decimal, and those with
// high bits set in hexadecimal, both in the code file and in the printed text.
TEST_CASE("kelvanctl prints exit codes in decimal and Windows status codes in hexadecimal") {
    struct CodeCase {
        const wchar_t* code;
        // This is the fake's fourth argument, so the title and the self-closing time have to be
        // given before it. "-" matches neither "box" nor "crash" and leaves the fake an ordinary
        // window.
        const wchar_t* mode;  // fakekelvan's
        const char* written;  // in the code file
        // Searched for as a part of the output. Where the text ends in a newline, it also proves
        // that no explanation follows the code, as for 0x40010004.
        const char* said;     // in what it prints
    };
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
        // Base 0 lets wcstoul read decimal and 0x alike. 0xC0000005 does not fit a signed int and
        // becomes -1073741819, so the comparison is between the same 32 bits taken as signed
        // numbers on both sides.
        CHECK(FinishProgram(control) == static_cast<int>(std::wcstoul(c.code, nullptr, 0)));
        CHECK(ReadText(codeFile) == written + "\n");
        std::vector<unsigned char> bytes = ReadFileBytes(output);
        std::string said(bytes.begin(), bytes.end());
        CHECK(said.find(c.said) != std::string::npos);
    }
}

// The fake opens its box as soon as it shows and holds back a WM_CLOSE until the box is gone. As
// nothing here presses OK, the close can never be carried out, and only the limit on the box's
// waiting time ends the run.
TEST_CASE("kelvanctl never answers a box that waits: the close waits, the bound ends it") {
    TemporaryFile codeFile(L"code.txt");
    TemporaryFile output(L"output.txt");
    // The box is said at once; the close after 0.5 s waits for its answer, and with no one to
    // give it the program is ended once the box has waited 1.5 s (12).
    HANDLE control = StartProgram(Binary(L"kelvanctl.exe"),
                                  {L"--seconds", L"0.5", L"--timeout", L"10", L"--box-seconds",
                                   L"1.5", L"--code-file", codeFile, Binary(L"fakekelvan.exe"),
                                   L"3", L"Kelvan", L"0", L"box"},
                                  output);
    REQUIRE(control != nullptr);
    // The fake was told to end with 3, so 12 shows that kelvanctl reports its own reason here and
    // not the program's code.
    CHECK(FinishProgram(control) == 12);
    CHECK(ReadText(codeFile) == "1\n");  // ended, not closed
    std::vector<unsigned char> bytes = ReadFileBytes(output);
    std::string said(bytes.begin(), bytes.end());
    // Caption, text and button are those of the fake's MessageBoxW call; changing them there means
    // changing them here.
    CHECK(said.find("a box waits for an answer: \"Fake notice\": A box that a close waits for. "
                    "[OK]\n") != std::string::npos);
    CHECK(said.find("the time is up, but the box \"Fake notice\" waits for an answer") !=
          std::string::npos);
    CHECK(said.find("the box \"Fake notice\" has waited 2 s for an answer") != std::string::npos);
    CHECK(said.find("first closing") == std::string::npos);
}

TEST_CASE("kelvanctl closes the program when it is told to stop, and parks the pointer") {
    // The process id keeps the event name apart from that of another test run at the same time.
    const std::wstring name = L"kelvanctl-test-stop-" + std::to_wstring(GetCurrentProcessId());
    TemporaryFile output(L"output.txt");
    // Moves the pointer away from the corner first, so that finding it at 0, 0 later proves
    // kelvanctl moved it.
    SetCursorPos(500, 400);
    HANDLE control = StartProgram(Binary(L"kelvanctl.exe"),
                                  {L"--stop-event", name, L"--park-pointer",
                                   Binary(L"fakekelvan.exe"), L"9"},
                                  output);
    REQUIRE(control != nullptr);
    HWND window = nullptr;
    // Polls for up to 20 seconds, as the window opens in another process. The search goes by class
    // and title alone and would find any such window, so no other fake with the title "Kelvan" may
    // be open meanwhile.
    for (DWORD started = GetTickCount(); window == nullptr && GetTickCount() - started < 20000;) {
        window = FindWindowW(L"FakeKelvan", L"Kelvan");
        Sleep(20);
    }
    REQUIRE(window != nullptr);
    // Parked once the window is open.
    POINT pointer = {-1, -1};
    // Parking may come a little after the window is found, so the position is polled for up to 10
    // seconds. When the time runs out, the last position read is left for the two checks below to
    // report.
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
    // A second kelvanctl passes the request on; the two processes share nothing but the event's
    // name.
    CHECK(RunProgram(Binary(L"kelvanctl.exe"), {L"--signal", name}) == 0);
    // 9 is the code given to the fake, so the window was closed and the program ended by itself.
    // Ending it by force would have given another code.
    CHECK(FinishProgram(control, 20000) == 9);
    std::vector<unsigned char> bytes = ReadFileBytes(output);
    std::string said(bytes.begin(), bytes.end());
    CHECK(said.find("asked to stop") != std::string::npos);
    CHECK(RunProgram(Binary(L"kelvanctl.exe"), {L"--signal", name}) == 1);  // no one waits now
}

// Adds a driver, reads back the four values that hosts and COM look up, removes it and checks that
// both places are empty. The bad command lines come last, when nothing is registered any more, so
// a trace they leave can be seen.
TEST_CASE("regdriver lists a driver where hosts look for it, and removes it") {
    const wchar_t* name = L"Kelvan regdriver test";
    const wchar_t* classId = L"{0E1D2C3B-4A59-4867-9586-A4B3C2D1E0F9}";
    const std::wstring dll = L"C:\\somewhere\\driver.dll";
    const std::wstring nameKey = std::wstring(L"SOFTWARE\\ASIO\\") + name;
    const std::wstring serverKey =
        std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + classId + L"\\InprocServer32";
    std::wstring tool = Binary(L"regdriver.exe");

    // Required and not just checked, because the reads and the removal below mean nothing without
    // the entry.
    REQUIRE(RunProgram(tool, {L"add", name, classId, dll}) == 0);
    std::wstring text;
    CHECK(ReadRegistryString(nameKey, L"CLSID", &text));
    CHECK(text == classId);
    CHECK(ReadRegistryString(nameKey, L"Description", &text));
    CHECK(text == name);
    CHECK(ReadRegistryString(serverKey, nullptr, &text));
    CHECK(text == dll);
    CHECK(ReadRegistryString(serverKey, L"ThreadingModel", &text));
    CHECK(text == L"Apartment");

    CHECK(RunProgram(tool, {L"remove", name, classId}) == 0);
    CHECK_FALSE(ReadRegistryString(nameKey, L"CLSID", &text));
    CHECK_FALSE(ReadRegistryString(serverKey, nullptr, &text));

    // Two kinds of failure are told apart: 2 for a command line that cannot be followed, 1 for one
    // that can but holds an unusable value. The text in braces has exactly 38 characters, so a
    // test of length and braces alone would let it through.
    struct UsageCase { const char* name; std::vector<std::wstring> arguments; int expected; };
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
    // No refused add may have left the name listed.
    CHECK_FALSE(ReadRegistryString(nameKey, L"CLSID", &text));
}

TEST_CASE("regdriver never overwrites or removes another driver's name unless told, and puts it "
          "back") {
    const std::wstring name = L"Kelvan regdriver test (held)";
    const std::wstring foreignClass = L"{5A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}";
    const std::wstring foreignDll = L"C:\\Program Files (x86)\\Foreign\\foreignasio.dll";
    const std::wstring ourClass = L"{0E1D2C3B-4A59-4867-9586-A4B3C2D1E0F8}";
    const std::wstring nameKey = L"SOFTWARE\\ASIO\\" + name;
    const std::wstring ourServer = L"SOFTWARE\\Classes\\CLSID\\" + ourClass + L"\\InprocServer32";
    const std::wstring foreignServer =
        L"SOFTWARE\\Classes\\CLSID\\" + foreignClass + L"\\InprocServer32";
    // Stands for the driver already installed under the name. Its destructor also clears the name
    // when a step fails halfway.
    ForeignDriver foreign(name, foreignClass, foreignDll);
    REQUIRE(foreign.written);
    TemporaryFile output(L"regdriver.txt");

    // One call of regdriver and the state of the registry after it. The steps build on each other
    // and cannot be reordered: each starts from what the one before left behind.
    struct Step {
        const char* what;
        std::vector<std::wstring> arguments;
        int code;
        std::wstring holder;  // the class the name holds afterwards
        std::wstring ourDll;  // what our class's server is afterwards; empty: it is not there
        std::string said;     // a part of what the tool said
    };
    // The refusal has to name the holder fully, by description, class and DLL. Steps look for this
    // as a part of the output, so the add can append its hint about --replace.
    const std::string named = "\"" + Narrow(name) +
                              "\" is registered to another driver: \"Foreign ASIO Driver\", class " +
                              Narrow(foreignClass) + ", " + Narrow(foreignDll) + "; left as it is";
    const Step steps[] = {
        {"add over another driver: refused, naming it", {L"add", name, ourClass, L"C:\\a.dll"}, 3,
         foreignClass, L"", named + " (regdriver add --replace"},
        {"remove of its name: refused", {L"remove", name}, 3, foreignClass, L"", named},
        {"remove of its name and class: refused", {L"remove", name, foreignClass}, 3, foreignClass,
         L"", named},
        {"add --replace: ours, the other kept", {L"add", L"--replace", name, ourClass, L"C:\\a.dll"},
         0, ourClass, L"C:\\a.dll", "; replaced, and kept for regdriver remove"},
        {"add again: ours is ours to overwrite", {L"add", name, ourClass, L"C:\\b.dll"}, 0, ourClass,
         L"C:\\b.dll", "is C:\\b.dll"},
        {"remove: the other driver is back", {L"remove", name, ourClass}, 0, foreignClass, L"",
         "\"" + Narrow(name) + "\" is again the driver it was before"},
        {"remove again: the other driver's, refused", {L"remove", name}, 3, foreignClass, L"",
         named},
    };
    // The second add needs no --replace, since the first recorded the name as regdriver's own. It
    // must not save its own entry over the foreign one either, or the removal after it would bring
    // back C:\a.dll's class instead of the other driver.
    for (const Step& step : steps) {
        CAPTURE(std::string(step.what));
        HANDLE tool = StartProgram(Binary(L"regdriver.exe"), step.arguments, output);
        REQUIRE(tool != nullptr);
        CHECK(FinishProgram(tool) == step.code);
        const std::string said = ReadText(output);
        CAPTURE(said);
        CHECK(said.find(step.said) != std::string::npos);
        std::wstring text;
        CHECK(ReadRegistryString(nameKey, L"CLSID", &text));
        CHECK(Narrow(text) == Narrow(step.holder));
        std::wstring dll;
        // The read must succeed exactly when a DLL is expected. When it fails, dll stays empty and
        // so still equals the empty ourDll in the next check.
        CHECK(ReadRegistryString(ourServer, nullptr, &dll) == !step.ourDll.empty());
        CHECK(Narrow(dll) == Narrow(step.ourDll));
        // The other driver's class is never touched.
        CHECK(ReadRegistryString(foreignServer, nullptr, &text));
        CHECK(Narrow(text) == Narrow(foreignDll));
    }
    // What came back is the other driver's whole entry, and nothing of ours is left.
    std::wstring text;
    CHECK(ReadRegistryString(nameKey, L"Description", &text));
    CHECK(text == L"Foreign ASIO Driver");
    // regdriver writes no Vendor value of its own, so finding it proves that the whole key was
    // saved and restored, not just the values regdriver knows.
    CHECK(ReadRegistryString(nameKey, L"Vendor", &text));
    CHECK(text == L"Somebody else");
    // The product's key holds only records and saved entries here, and must go once the last of
    // them is dropped.
    CHECK_FALSE(KeyExists(L"SOFTWARE\\Kelvan Engine"));
}

TEST_CASE("regdriver takes the project's own drivers, registered by an earlier regdriver, for its "
          "own") {
    // As a prefix from before regdriver kept what it registered: the demo driver, no record.
    const std::wstring name = L"Kelvan regdriver test (earlier)";
    const std::wstring nameKey = L"SOFTWARE\\ASIO\\" + name;
    // Only the class id is written and no record, so ownership can be told from the class id
    // alone.
    REQUIRE(WriteRegistryString(nameKey, L"CLSID", kDemoDriverClassIdText));
    const std::wstring dll = L"C:\\somewhere\\systemaudio.dll";
    // Succeeds without --replace although the name holds a different class, because both classes
    // are the project's own. Nothing is saved for later, which is why the removal below leaves no
    // entry at all instead of bringing the demo driver back.
    CHECK(RunProgram(Binary(L"regdriver.exe"), {L"add", name, kSystemAudioClassIdText, dll}) == 0);
    std::wstring text;
    CHECK(ReadRegistryString(nameKey, L"CLSID", &text));
    CHECK(text == kSystemAudioClassIdText);
    CHECK(RunProgram(Binary(L"regdriver.exe"), {L"remove", name, kSystemAudioClassIdText}) == 0);
    CHECK_FALSE(KeyExists(nameKey));
    CHECK_FALSE(KeyExists(std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kSystemAudioClassIdText));
    CHECK_FALSE(KeyExists(L"SOFTWARE\\Kelvan Engine"));
}

TEST_CASE("regdriver in a 64-bit Windows works in the 32-bit view only, where 32-bit hosts look") {
    // Starts as FALSE, so a failed query counts as not running under WOW64.
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    // The tools' tests run in the 32-bit prefix and again, with KELVAN_EXPECT_WOW64=1, in a 64-bit
    // one (tools_wow64); there this case must not pass for want of a 64-bit Windows.
    if (_wgetenv(L"KELVAN_EXPECT_WOW64") != nullptr) {
        REQUIRE(wow64);
    }
    if (!wow64) {
        MESSAGE("not under WOW64: one view of the registry, nothing to tell apart");
        return;
    }
    // As an installer of a driver with a 32-bit and a 64-bit DLL lists both, under one name.
    const std::wstring name = L"Kelvan regdriver test (two views)";
    const std::wstring nameKey = L"SOFTWARE\\ASIO\\" + name;
    const std::wstring class32 = L"{5A1B2C3D-4E5F-4061-8273-94A5B6C7D832}";
    const std::wstring class64 = L"{5A1B2C3D-4E5F-4061-8273-94A5B6C7D864}";
    const std::wstring ourClass = L"{0E1D2C3B-4A59-4867-9586-A4B3C2D1E0F7}";
    // Written without a view flag, so this 32-bit process puts it into the 32-bit view.
    ForeignDriver driver32(name, class32, L"C:\\Program Files (x86)\\Foreign\\asio32.dll");
    REQUIRE(driver32.written);
    HKEY key64 = nullptr;
    // KEY_WOW64_64KEY reaches past the redirection, so the same path names a different key here
    // and the two entries exist side by side.
    REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, nameKey.c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key64, nullptr) == ERROR_SUCCESS);
    REQUIRE(RegSetValueExW(key64, L"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(class64.c_str()),
                           static_cast<DWORD>((class64.size() + 1) * sizeof(wchar_t))) ==
            ERROR_SUCCESS);
    RegCloseKey(key64);
    // Gives the class id in the 64-bit view, or "(none)" if the key or the value is missing, so
    // that a failed check shows what was there. RegQueryValueExW does not promise a terminator,
    // hence the zeroed buffer and the size one character short.
    auto view64 = [&]() {
        HKEY key = nullptr;
        wchar_t text[64] = {};
        DWORD size = sizeof(text) - sizeof(wchar_t);
        const bool read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, nameKey.c_str(), 0,
                                        KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS &&
                          RegQueryValueExW(key, L"CLSID", nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS;
        if (key != nullptr) {
            RegCloseKey(key);
        }
        return read ? Narrow(text) : std::string("(none)");
    };
    auto view32 = [&]() {
        std::wstring text;
        return ReadRegistryString(nameKey, L"CLSID", &text) ? Narrow(text) : std::string("(none)");
    };
    const std::wstring tool = Binary(L"regdriver.exe");
    TemporaryFile output(L"regdriver-wow64.txt");

    // The name is the 32-bit driver's: the refusal names that one.
    HANDLE run = StartProgram(tool, {L"add", name, ourClass, L"C:\\ours.dll"}, output);
    REQUIRE(run != nullptr);
    CHECK(FinishProgram(run) == 3);
    // The class and the start of the DLL path both belong to the 32-bit entry; a tool that looked
    // in the 64-bit view would name class64 or no DLL.
    CHECK(ReadText(output).find("class " + Narrow(class32) + ", C:\\Program Files (x86)") !=
          std::string::npos);
    // Replacing and removing must change only the 32-bit view: it goes from class32 to ourClass
    // and back, while class64 stays in the other throughout.
    CHECK(RunProgram(tool, {L"add", L"--replace", name, ourClass, L"C:\\ours.dll"}) == 0);
    CHECK(view32() == Narrow(ourClass));
    CHECK(view64() == Narrow(class64));
    CHECK(RunProgram(tool, {L"remove", name, ourClass}) == 0);
    CHECK(view32() == Narrow(class32));
    CHECK(view64() == Narrow(class64));
    // What regdriver kept lived in the 32-bit view too, and is gone.
    HKEY product = nullptr;
    CHECK(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kelvan Engine", 0,
                        KEY_READ | KEY_WOW64_64KEY, &product) != ERROR_SUCCESS);
    CHECK_FALSE(KeyExists(L"SOFTWARE\\Kelvan Engine"));
    // The destructor of driver32 only reaches the 32-bit view, so the 64-bit entry made by hand is
    // deleted here.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, nameKey.c_str(), KEY_WOW64_64KEY, 0);
}
