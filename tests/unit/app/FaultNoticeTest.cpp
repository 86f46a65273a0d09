// The notices about a plug-in that faulted or is too slow, as the user reads them: which call
// failed and how, where the plug-in is, and what happens to the audio.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>

#include "app/EngineNotice.h"
#include "tests/support/TestPrograms.h"

namespace {

// The match is exact, line breaks and case included, so an expected part can also pin where a
// paragraph starts or ends.
bool Contains(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

// Builds the status of a plug-in that faulted while loading. Fields not set here stay zero, and
// the path is the one the loading cases expect after "Looked for:". lstrcpyW checks no length, so
// a longer path must still fit the array in the status.
PluginStatus FaultedStatus(const PluginFault& fault) {
    PluginStatus status = {};
    status.result = PluginFaulted;
    status.fault = fault;
    lstrcpyW(status.path, L"C:\\Kelvan\\dsp_dee.dll");
    return status;
}

}  // namespace

TEST_CASE("each notice names the call, the exception and what happens to the audio") {
    // The values go in by position: the call, the exception code, the position in the audio, the
    // exit code, the way of exit. Swapping two numbers would still compile.
    const PluginFault initFault = {PluginCallInit, EXCEPTION_ACCESS_VIOLATION, 0, 0, ExitViaNone, {}, 0};
    // The position is in milliseconds and shown with one decimal: 83240 becomes "83.2 s into the
    // audio".
    const PluginFault blockFault = {PluginCallModifySamples, EXCEPTION_INT_DIVIDE_BY_ZERO, 83240,
                                    0, ExitViaNone, {}, 0};
    // A code that ExceptionName does not know: the sentence ends right after the number, with no
    // brackets.
    const PluginFault unnamed = {PluginCallConfig, 0xE0000001, 0, 0, ExitViaNone, {}, 0};
    // With kPluginExitException the notice speaks of an attempt to end the program, and gives the
    // function called and the exit code instead of an exception code.
    const PluginFault initExit = {PluginCallInit, kPluginExitException, 0, 4, ExitViaExitProcess, {}, 0};
    const PluginFault blockAbort = {PluginCallModifySamples, kPluginExitException, 0, 3,
                                    ExitViaAbort, {}, 0};
    // This exit code is expected in hexadecimal, while the small ones, 3 and 4, are expected in
    // decimal.
    const PluginFault threadExit = {PluginCallOwnThread, kPluginExitException, 0, 0xC0000602,
                                    ExitViaFailFast, {}, 0};
    // A fault outside the host's calls has no function to name, so "on a thread of its own" takes
    // the place of "in Init", for a crash as for an exit.
    const PluginFault threadCrash = {PluginCallOwnThread, EXCEPTION_ACCESS_VIOLATION, 0, 0,
                                     ExitViaNone, {}, 0};
    struct NoticeCase {
        const char* name;
        std::wstring text;
        // Unused places hold nullptr, which the loop skips.
        const wchar_t* parts[4];
    };
    // The texts are made while the table is filled, before any check runs. In the last row 512
    // samples at 44100 Hz last 512 * 1e6 / 44100 = 11610 microseconds, shown as 11.61 ms.
    const NoticeCase cases[] = {
        {"faulted while loading", PluginNoticeText(FaultedStatus(initFault)),
         {L"Kelvan could not load its effect plug-in.\n\nLooked for: C:\\Kelvan\\dsp_dee.dll\n",
          L"\nThe plug-in crashed in Init: exception 0xC0000005 (access violation).\n",
          L"\n\nAudio passes through unchanged.", nullptr}},
        {"faulted in ModifySamples", PluginFaultNoticeText(blockFault, L"C:\\Kelvan\\dsp_dee.dll"),
         {L"crashed in ModifySamples: exception 0xC0000094 (integer division by zero). That was "
          L"83.2 s into the audio.\n\nPlug-in: C:\\Kelvan\\dsp_dee.dll",
          L"switched the plug-in off, and \"Config\" with it", L"Audio passes through unchanged.",
          nullptr}},
        {"an exception without a name", PluginFaultNoticeText(unnamed, L"x"),
         {L"crashed in Config: exception 0xE0000001.", nullptr, nullptr, nullptr}},
        {"ended the program while loading", PluginNoticeText(FaultedStatus(initExit)),
         {L"\nThe plug-in tried to end the program in Init: it called ExitProcess (exit code "
          L"4).\n",
          L"\n\nAudio passes through unchanged.", nullptr, nullptr}},
        {"abort in ModifySamples", PluginFaultNoticeText(blockAbort, L"x"),
         {L"tried to end the program in ModifySamples: it called abort (exit code 3; a plug-in "
          L"built with GCC does that for a C++ exception it does not catch).",
          L"switched the plug-in off", nullptr, nullptr}},
        {"a status code on a thread of its own", PluginFaultNoticeText(threadExit, L"x"),
         {L"tried to end the program on a thread of its own: it called RaiseFailFastException "
          L"(exit code 0xC0000602).",
          nullptr, nullptr, nullptr}},
        {"a crash on a thread of its own", PluginFaultNoticeText(threadCrash, L"x"),
         {L"crashed on a thread of its own: exception 0xC0000005 (access violation).",
          L"Audio passes through unchanged.", nullptr, nullptr}},
        {"slower than real time", SlowPluginNoticeText(37, 512 * 1e6 / 44100),
         {L"slower than real time: in 37 blocks so far",
          L"longer than the block period of 11.61 ms", L"stays switched on", nullptr}},
    };
    for (const NoticeCase& c : cases) {
        CAPTURE(std::string(c.name));
        CAPTURE(Narrow(c.text));
        for (const wchar_t* part : c.parts) {
            if (part != nullptr) {
                // Captured inside the loop, so a failed check reports just the part it looked for.
                CAPTURE(Narrow(part));
                CHECK(Contains(c.text, part));
            }
        }
        CHECK(c.text.back() != L'\n');
        // Three line breaks in a row would mean two blank lines, as when an optional paragraph is
        // left out but its separators stay.
        CHECK_FALSE(Contains(c.text, L"\n\n\n"));
    }
}

TEST_CASE("the exceptions a plug-in raises have names") {
    struct NameCase {
        DWORD code;
        const wchar_t* name;
    };
    const NameCase names[] = {
        {EXCEPTION_ACCESS_VIOLATION, L"access violation"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, L"illegal instruction"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, L"integer division by zero"},
        {EXCEPTION_PRIV_INSTRUCTION, L"privileged instruction"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"floating-point division by zero"},
        {EXCEPTION_FLT_INVALID_OPERATION, L"invalid floating-point operation"},
        {0xC00002B5, L"SSE floating-point trap"},
        {EXCEPTION_STACK_OVERFLOW, L"stack overflow"},
        {0xE06D7363, L"C++ exception it did not catch"},
    };
    for (const NameCase& n : names) {
        CAPTURE(n.code);
        // REQUIRE ends the test case here on null, because building a std::wstring from a null
        // pointer is undefined.
        REQUIRE(ExceptionName(n.code) != nullptr);
        // Compared as a string, since two pointers to equal text need not be equal.
        CHECK(std::wstring(ExceptionName(n.code)) == n.name);
    }
    // Null is the answer for an unknown code; the notice for the same code above relies on it.
    CHECK(ExceptionName(0xE0000001) == nullptr);
}
