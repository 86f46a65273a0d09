// What the program says where it must end: the line it logs beside itself, and the texts of the
// box for a slow call, a close that left something behind and a fault of its own code.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/EngineNotice.h"
#include "app/FatalFaultNotice.h"
#include "engine/ProgramEnd.h"
#include "tests/support/TestPrograms.h"

// Checks how ProgramEndLine builds its line from a given time, so the expected text is fixed:
// month, day, hour, minute and second are padded to two digits (5 becomes 05), and CR LF closes
// the line.
TEST_CASE("the line logged where the program ends has the time and the text on one line") {
    SYSTEMTIME at = {};
    at.wYear = 2027;
    at.wMonth = 1;
    at.wDay = 4;
    at.wHour = 9;
    at.wMinute = 5;
    at.wSecond = 7;
    struct LineCase {
        const wchar_t* text;
        const char* line;
    };
    // A run of line breaks becomes one space: both \n\n and \r\n in the second case leave a single
    // blank. The third case expects UTF-8 bytes, and its literal is split before the e because
    // \x9fe would be read as one hex escape.
    const LineCase cases[] = {
        {L"Kelvan ends.", "2027-01-04 09:05:07 Kelvan ends.\r\n"},
        {L"First.\n\nSecond.\r\nThird.", "2027-01-04 09:05:07 First. Second. Third.\r\n"},
        {L"Gr\u00fc\u00dfe", "2027-01-04 09:05:07 Gr\xc3\xbc\xc3\x9f" "e\r\n"},
    };
    for (const LineCase& c : cases) {
        CAPTURE(c.line);
        CHECK(ProgramEndLine(c.text, at) == c.line);
    }
}

TEST_CASE("the log beside the program grows by a line each time; a folder that is not there fails") {
    const std::wstring folder = TemporaryPath(L"program-end");
    // CreateDirectoryW also fails when the folder already exists, so the test stops here rather
    // than append to a log left by an earlier run.
    REQUIRE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring log = folder + L"\\Kelvan.log";
    CHECK(AppendProgramEndLine(folder, "first\r\n"));
    // The second call must append: the bytes read back hold both lines in call order.
    CHECK(AppendProgramEndLine(folder, "second\r\n"));
    const std::vector<unsigned char> bytes = ReadFileBytes(log);
    CHECK(std::string(bytes.begin(), bytes.end()) == "first\r\nsecond\r\n");
    CHECK_FALSE(AppendProgramEndLine(folder + L"\\missing", "third\r\n"));
    // An empty folder name is reported as a failure too.
    CHECK_FALSE(AppendProgramEndLine(std::wstring(), "third\r\n"));
    // RemoveDirectoryW removes only an empty folder, so the log has to go first.
    DeleteFileW(log.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_CASE("the texts say what was left, which call is out, and what each answer does") {
    DriverStatus stop = DriverStatus();
    stop.stuckStep = DriverStepStop;
    stop.stuckMilliseconds = 5000;
    // The close's last step gets what is left of the close's bound.
    DriverStatus release = DriverStatus();
    release.stuckStep = DriverStepRelease;
    // Shown as 1.6 s, rounded to a tenth, while the 5000 ms above is shown as 5 s without a
    // decimal.
    release.stuckMilliseconds = 1640;
    const PluginFault none = PluginFault();
    // Passed together with the filled stop status below: the exit code decides which of the two
    // the text talks about, here the plug-in call.
    const PluginFault block = {PluginCallModifySamples, kPluginHangException, 0, 0, ExitViaNone};
    struct TextCase {
        const char* name;
        std::wstring text;
        // Parts that must occur somewhere in the text; words around them are not checked.
        std::vector<const wchar_t*> says;
    };
    // The last two cases show the fault text's forms: a known code gets its name in brackets and
    // an unknown one none, the address has eight hex digits even for null, and an empty module
    // name becomes "outside any module".
    const TextCase cases[] = {
        {"a driver left in stop", CloseLeftBehindText(kExitDriverStuck, stop, none),
         {L"Kelvan closed without waiting for the audio driver, which had not returned from stop "
          L"within 5 s (exit code 21)."}},
        {"a driver left in its release", CloseLeftBehindText(kExitDriverStuck, release, none),
         {L"which had not returned from Release within 1.6 s (exit code 21)."}},
        {"a block left inside", CloseLeftBehindText(kExitPluginStuck, stop, block),
         {L"had not returned from ModifySamples (exit code 20)."}},
        {"Init out", PluginSlowNoticeText(PluginCallInit),
         {L"has not returned from Init for 2 seconds", L"It may only be slow",
          L"goes away by itself once it returns",
          L"OK waits for the plug-in. Cancel ends Kelvan now (exit code 20)."}},
        {"the user ended it", PluginEndChosenText(PluginCallConfig),
         {L"Kelvan ends, as chosen, while its effect plug-in has not returned from Config (exit "
          L"code 20)."}},
        {"a fault in a driver",
         FatalFaultText(EXCEPTION_ACCESS_VIOLATION, reinterpret_cast<void*>(0x1234abcd),
                        L"somedriver.dll"),
         {L"Kelvan has to end: exception 0xC0000005 (access violation) at address 0x1234ABCD in "
          L"somedriver.dll. Kelvan ends with exit code 0xC0000005."}},
        {"a fault outside any module", FatalFaultText(0xC0001234, nullptr, L""),
         {L"exception 0xC0001234 at address 0x00000000, outside any module."}},
    };
    for (const TextCase& c : cases) {
        CAPTURE(c.name);
        const std::string text = Narrow(c.text);
        CAPTURE(text);
        for (const wchar_t* part : c.says) {
            CHECK(c.text.find(part) != std::wstring::npos);
        }
    }
}
