/*
 * Turns the engine's status and fault records into the sentences that are shown to the user or
 * logged. For the start, one helper words the plug-in's problem and another the driver's, each
 * answering an empty string when there is none; the public functions test for that and add the
 * closing line about the audio. They are kept apart so that EngineNoticeText can join both
 * problems under a single ending. Faults go through FaultDescription, which yields a clause
 * without subject or full stop for its callers to build a sentence around. No state is kept
 * between calls, but wording a failed load inspects the plug-in's file again.
 */
#include "EngineNotice.h"

#include <cwchar>

#include "engine/BlockSize.h"
#include "engine/jail/PluginWatchdog.h"
#include "engine/jail/ProcessExitTraps.h"
#include "engine/SampleRate.h"
#include "ModuleFile.h"

namespace {

// Why LoadLibraryW failed, when the file's headers say it; null when they leave it to the
// system's text.
const wchar_t* LoadProblem(const ModuleFileInfo& file, DWORD systemError) {
    // The file's kind decides before the system's error does, because the headers give a more
    // exact reason than a general load error. The error only matters for an x86 module, where the
    // headers show nothing wrong.
    switch (file.kind) {
    case ModuleFileAbsent:
        return L"The file is missing.";
    case ModuleFileFolder:
        return L"That is a folder, not a file.";
    case ModuleFileNotModule:
        return L"The file is not a DLL at all.";
    case ModuleFile64:
        // The same 64-bit kind covers programs and libraries; the library flag picks the wording,
        // so an EXE is not called a DLL.
        return file.library ? L"The file is a 64-bit DLL; Kelvan loads 32-bit plug-ins."
                            : L"The file is a 64-bit program, not a DLL; Kelvan loads 32-bit "
                              L"plug-ins.";
    case ModuleFileOther32:
        return L"The file is a DLL for another processor; Kelvan loads plug-ins built for x86 "
               L"(32-bit Intel and AMD).";
    case ModuleFileUnreadable:
        return L"The file could not be read.";
    case ModuleFileX86:
        // The headers of this very file have just been read, so "module not found" cannot mean the
        // file itself: it points to one of the DLLs it imports.
        if (systemError == ERROR_MOD_NOT_FOUND) {
            return L"The file is there, but a DLL that it needs could not be found.";
        }
        return L"The file could not be loaded.";
    }
    // Reached only by a kind that has no case above, so a newly added one still gets a sentence
    // instead of a null pointer.
    return L"The file could not be loaded.";
}

// Accepts ASCII digits only, which SystemErrorText relies on when it subtracts L'0' to get a
// digit's value.
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// For these two kinds the sentence from LoadProblem leaves the cause open, so the system's text
// adds something. For the others the headers have already named the cause.
bool ShowsSystemText(const ModuleFileInfo& file) {
    return file.kind == ModuleFileX86 || file.kind == ModuleFileUnreadable;
}

std::wstring Number(long value) {
    return std::to_wstring(value);
}

// A bound in seconds, to a tenth where it is not whole: "5 s", "1.6 s".
std::wstring Seconds(DWORD milliseconds) {
    // Rounds to the nearest tenth in whole numbers: 1550 ms gives 1600 / 100 = 16 and so "1.6 s",
    // while 4960 ms gives 5010 / 100 = 50 and so "5 s", without a decimal.
    const DWORD tenths = (milliseconds + 50) / 100;
    std::wstring text = std::to_wstring(tenths / 10);
    if (tenths % 10 != 0) {
        text += L"." + std::to_wstring(tenths % 10);
    }
    return text + L" s";
}

// The driver's answer in plain words, as a driver means it.
std::wstring DriverErrorText(ASIOError error) {
    // Each phrase has the driver as "it" and no full stop, because DriverProblemText puts it after
    // a colon and closes the sentence itself. A code without a phrase is shown as its number.
    switch (error) {
    case ASE_NotPresent:
        return L"it says the hardware is not present";
    case ASE_HWMalfunction:
        return L"it reports a hardware malfunction";
    case ASE_InvalidParameter:
        return L"it says a value Kelvan gave is not valid";
    case ASE_InvalidMode:
        return L"it says it cannot do that in its present mode";
    case ASE_SPNotAdvancing:
        return L"it says its sample position does not advance";
    case ASE_NoClock:
        return L"it says it has no clock";
    case ASE_NoMemory:
        return L"it has not enough memory";
    default:
        return L"it answered error " + Number(error);
    }
}

std::wstring DriverName() {
    return L"\"" + std::wstring(kDriverRegisteredNameW) + L"\"";
}

// The driver's own text, taken as ANSI text, up to its terminating zero or its 124 bytes.
std::wstring DriverMessage(const char* message, size_t size) {
    size_t length = 0;
    // The bound is tested before the character is read: a text that fills the whole array has no
    // terminating zero to stop at.
    while (length < size && message[length] != '\0') {
        ++length;
    }
    if (length == 0) {
        return std::wstring();
    }
    // The first call only measures. Because the length is passed explicitly, no terminating zero
    // is counted or written, and the string below is sized to exactly the characters that the
    // second call stores.
    int wide = MultiByteToWideChar(CP_ACP, 0, message, static_cast<int>(length), nullptr, 0);
    if (wide <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, message, static_cast<int>(length), &text[0], wide);
    // Line breaks become spaces so that the driver's words stay within the notice's own sentence;
    // a "\r\n" pair leaves two spaces.
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') {
            c = L' ';
        }
    }
    return text;
}

// A rate as the driver gave it: whole hertz without decimals, anything else as close as it goes.
std::wstring RateText(double rate) {
    wchar_t text[64];
    // The cast is defined only for a value that fits a long long, so RateProblemText deals with
    // NaN and huge values before it passes a driver's rate here. 44100.0 survives the round trip
    // and prints as "44100"; 44100.5 does not and goes to %g, which keeps six significant digits.
    if (rate == static_cast<double>(static_cast<long long>(rate))) {
        std::swprintf(text, 64, L"%lld", static_cast<long long>(rate));
    } else {
        std::swprintf(text, 64, L"%g", rate);
    }
    return text;
}

// The checks run from the least usable answer to the most ordinary one, and the later ones depend
// on the earlier: only a known, finite rate of moderate size reaches the last line, where it is
// printed.
std::wstring RateProblemText(const DriverStatus& status) {
    const std::wstring range = L"Kelvan works at " + RateText(kMinSampleRate) + L" to " +
                               RateText(kMaxSampleRate) + L" Hz.";
    if (!status.sampleRateKnown) {
        return L"The driver cannot run at " + RateText(kAskedSampleRate) +
               L" Hz and does not say at which sample rate it runs.";
    }
    const double rate = status.sampleRate;
    // NaN is the only value that differs from itself. It has to be caught here, since every
    // comparison in the range check below would be false for it and it would reach the cast in
    // RateText.
    if (rate != rate) {
        return L"The driver reports a sample rate that is not a number; " + range;
    }
    // Also catches both infinities, and keeps what is left well inside the range of a long long.
    if (rate > 1e12 || rate < -1e12) {
        return L"The driver reports a sample rate far beyond any audio rate; " + range;
    }
    return L"The driver runs at " + RateText(rate) + L" Hz; " + range;
}

// The names are worded to follow "return from" or "returned from", as both callers use them. A
// step without a name of its own becomes "a call".
const wchar_t* DriverStepName(DriverStep step) {
    switch (step) {
    case DriverStepCreate: return L"its creation";
    case DriverStepInit: return L"init";
    case DriverStepQuery: return L"the questions about its channels, buffer sizes and rate";
    case DriverStepCreateBuffers: return L"createBuffers";
    case DriverStepStart: return L"start";
    case DriverStepStop: return L"stop";
    case DriverStepDisposeBuffers: return L"disposeBuffers";
    case DriverStepRelease: return L"Release";
    case DriverStepNone: break;
    }
    return L"a call";
}

// Answers an empty string only for DriverReady, which the callers take as "no driver notice".
// Otherwise the switch words the cause and the end of the function puts the opening line above it.
// The statement that no audio flows is mostly left to DriverEnding.
std::wstring DriverProblemText(const DriverStatus& status) {
    const std::wstring name = DriverName();
    std::wstring problem;
    switch (status.problem) {
    case DriverReady:
        return std::wstring();
    case DriverNotInstalled:
        // As the release's README says it.
        problem = L"No audio driver named " + name +
                  L" is installed. Kelvan opens only the 32-bit ASIO driver registered under "
                  L"that name: on most machines that is ASIO4ALL itself, which works with the "
                  L"audio devices Windows has. Install it, then start Kelvan again.";
        break;
    case DriverNotCreated: {
        problem = L"The driver is installed, but it could not be created.";
        // The creation error is passed as an unsigned system code, and with an empty insert, since
        // there is no file name to fill in. When the system has no text for the code, the line is
        // left out altogether.
        std::wstring system = SystemErrorText(static_cast<DWORD>(status.createError), L"");
        if (!system.empty()) {
            problem += L"\n" + system;
        }
        break;
    }
    case DriverInitFailed: {
        // The size of the array goes along because the driver's text need not end in a zero. An
        // empty result means that the driver gave no reason.
        std::wstring message = DriverMessage(status.errorMessage, sizeof(status.errorMessage));
        problem = message.empty() ? L"The driver failed to start up and gave no reason."
                                  : L"The driver failed to start up. It says: " + message;
        break;
    }
    case DriverBlockSizeUnusable:
        problem = L"The driver offers buffers of " + Number(status.minSize) + L" to " +
                  Number(status.maxSize) + L" frames (preferred " + Number(status.preferredSize) +
                  L"); Kelvan works with buffers of 1 to " + Number(kMaxBlockFrames) + L" frames.";
        break;
    case DriverSampleRateUnusable:
        problem = RateProblemText(status);
        break;
    case DriverBlockNotAllocated:
        problem = L"There was not enough memory for buffers of " + Number(status.blockFrames) +
                  L" frames.";
        break;
    case DriverBuffersRefused:
        problem = L"The driver refused the buffers of " + Number(status.blockFrames) +
                  L" frames: " + DriverErrorText(status.error) + L".";
        break;
    case DriverStartRefused:
        problem = L"The driver refused to start: " + DriverErrorText(status.error) + L".";
        break;
    case DriverNotReturning:
        // The step and the time limit both come from the status. With the step DriverStepStop and
        // 5000 ms this reads "did not return from stop within 5 s".
        problem = L"The driver did not return from " +
                  std::wstring(DriverStepName(status.stuckStep)) + L" within " +
                  Seconds(status.stuckMilliseconds) + L"; no audio flows. Kelvan does not call it again: close Kelvan and start it "
                  L"again to have audio (the close ends with exit code " +
                  Number(kExitDriverStuck) + L").";
        break;
    }
    // A failure after the driver's own request for a new setup can come long after the start, so
    // the opening says what led to it.
    const std::wstring opening =
        status.afterReset ? L"The audio driver " + name +
                                L" asked to be set up again, and Kelvan could not do it."
                          : L"Kelvan could not use the audio driver " + name + L".";
    return opening + L"\n" + problem;
}

// Config is mentioned only when a plug-in is loaded, since without one there are no settings to
// open.
std::wstring DriverEnding(bool pluginLoaded) {
    return pluginLoaded ? L"\n\nThe window works, but no audio flows. Config still opens the "
                          L"plug-in's settings."
                        : L"\n\nThe window works, but no audio flows.";
}

// Eight digits with the "0x" prefix make ten characters, so 16 leaves room for the terminating
// zero.
std::wstring Hex(DWORD value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// In decimal, or in hexadecimal for a status code of the system (0xC0000602).
std::wstring ExitCodeText(DWORD code) {
    // System status codes carry their severity in the top two bits, so from 0x40000000 up a value
    // is more readable in hexadecimal. An exit code of 3 stays "3"; one of -1 arrives as
    // 0xFFFFFFFF and is shown that way.
    return code >= 0x40000000ul ? Hex(code) : std::to_wstring(code);
}

}  // namespace

// The system is told to leave the inserts alone, because no arguments are passed for it to fill
// them from; the loop then fills them in. With a path as insert, "%1 is not a valid Win32
// application." begins with that path. A failed call returns length 0, so the loop does not run
// and the answer is empty.
std::wstring SystemErrorText(DWORD error, const std::wstring& insert) {
    wchar_t raw[512] = L"";
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, raw, 512, nullptr);
    std::wstring text;
    for (DWORD i = 0; i < length; ++i) {
        // Looking one character ahead is valid even at the last one, where it meets the
        // terminating zero, which is no digit. A percent sign without a digit after it is copied
        // as it stands.
        if (raw[i] != L'%' || !IsDigit(raw[i + 1])) {
            text += raw[i];
            continue;
        }
        int number = 0;
        // Takes in the whole number, so "%12" counts as insert 12 and is dropped instead of being
        // read as "%1" followed by a 2. The index stops on the last digit and the outer loop steps
        // past it.
        while (i + 1 < length && IsDigit(raw[i + 1])) {
            number = number * 10 + (raw[++i] - L'0');
        }
        if (number == 1) {
            text += insert;
        }
    }
    // System messages usually end in a line break, which would leave a gap where the text is
    // joined to others.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

namespace {

// What was looked for and what went wrong, without the closing line.
std::wstring PluginProblemText(const PluginStatus& status) {
    std::wstring problem;
    std::wstring systemText;
    switch (status.result) {
    case PluginLoaded:
        return std::wstring();
    case PluginFileMissing: {
        // The file is inspected now, after the load has failed, so the text describes the file as
        // it is at this moment.
        ModuleFileInfo file = InspectModuleFile(status.path);
        problem = LoadProblem(file, status.systemError);
        // Error 0 is skipped because the system's text for it reports success, which would
        // contradict the notice. The path goes in as the insert for messages that name the file.
        if (ShowsSystemText(file) && status.systemError != 0) {
            systemText = SystemErrorText(status.systemError, status.path);
        }
        break;
    }
    case PluginNoExport:
        problem = L"The file is not a DSP plug-in: it has no winampDSPGetHeader2 function.";
        break;
    case PluginNoHeader:
        problem = L"The plug-in returned no header.";
        break;
    case PluginNoModule:
        problem = L"The plug-in offers no effect module.";
        break;
    case PluginInitRefused:
        problem = L"The plug-in refused to start: its Init answered " +
                  std::to_wstring(status.initAnswer) + L".";
        break;
    case PluginFaulted:
        // FaultDescription starts with its verb, so this reads, for example, "The plug-in crashed
        // in Init: ...".
        problem = L"The plug-in " + FaultDescription(status.fault) + L".";
        break;
    }
    std::wstring text = L"Kelvan could not load its effect plug-in.\n\nLooked for: ";
    text += status.path;
    text += L"\n";
    text += problem;
    if (!systemText.empty()) {
        text += L"\n";
        text += systemText;
    }
    return text;
}

}  // namespace

// An empty problem is passed on without the closing line, so that an empty answer still means
// there is nothing to show.
std::wstring PluginNoticeText(const PluginStatus& status) {
    std::wstring problem = PluginProblemText(status);
    return problem.empty() ? problem : problem + L"\n\nAudio passes through unchanged.";
}

std::wstring DriverNoticeText(const DriverStatus& status, bool pluginLoaded) {
    std::wstring problem = DriverProblemText(status);
    if (problem.empty()) {
        return problem;
    }
    return problem + DriverEnding(pluginLoaded);
}

// With a working driver only the plug-in's notice can remain. When both failed, the plug-in's part
// comes from PluginProblemText and not PluginNoticeText, whose closing line says that audio passes
// through, while without a driver none flows.
std::wstring EngineNoticeText(const PluginStatus& plugin, const DriverStatus& driver) {
    const bool pluginLoaded = plugin.result == PluginLoaded;
    std::wstring driverProblem = DriverProblemText(driver);
    if (driverProblem.empty()) {
        return PluginNoticeText(plugin);
    }
    if (pluginLoaded) {
        return driverProblem + DriverEnding(true);
    }
    return PluginProblemText(plugin) + L"\n\n" + driverProblem + DriverEnding(false);
}

// Null means that the code has no name here; FaultDescription then shows the number alone, without
// parentheses.
const wchar_t* ExceptionName(DWORD exceptionCode) {
    switch (exceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: return L"access violation";
    case EXCEPTION_IN_PAGE_ERROR: return L"page could not be read in";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return L"misaligned data";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return L"illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return L"privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return L"integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return L"integer overflow";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return L"array bounds exceeded";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return L"floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return L"invalid floating-point operation";
    case EXCEPTION_FLT_OVERFLOW: return L"floating-point overflow";
    case EXCEPTION_FLT_UNDERFLOW: return L"floating-point underflow";
    case EXCEPTION_FLT_INEXACT_RESULT: return L"inexact floating-point result";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return L"denormal floating-point operand";
    case EXCEPTION_FLT_STACK_CHECK: return L"floating-point stack fault";
    case 0xC00002B4: return L"SSE floating-point fault";
    case 0xC00002B5: return L"SSE floating-point trap";
    case EXCEPTION_STACK_OVERFLOW: return L"stack overflow";
    case EXCEPTION_BREAKPOINT: return L"breakpoint";
    // The code that Microsoft's C++ runtime raises for a throw. An uncaught exception in a plug-in
    // built with GCC shows up as a call to abort instead, which FaultDescription explains
    // separately.
    case 0xE06D7363: return L"C++ exception it did not catch";
    default: return nullptr;
    }
}

// The names fit after "in", "from" or, for a thread, "on". The last two cases are places rather
// than functions, and FaultDescription replaces the one for a window with the fuller text of
// WindowFaultPlace.
const wchar_t* PluginCallName(PluginCall call) {
    switch (call) {
    case PluginCallGetHeader: return L"winampDSPGetHeader2";
    case PluginCallGetModule: return L"getModule";
    case PluginCallInit: return L"Init";
    case PluginCallModifySamples: return L"ModifySamples";
    case PluginCallConfig: return L"Config";
    case PluginCallQuit: return L"Quit";
    case PluginCallOwnThread: return L"a thread of its own";
    case PluginCallWindow: return L"a window of its own";
    case PluginCallNone: break;
    }
    return L"an unknown call";
}

namespace {

// Which of its windows, and at which message, as far as the loop knew.
std::wstring WindowFaultPlace(const PluginFault& fault) {
    // An empty class name means that no window is known for the fault. The timer case must be
    // tested first, because the more general test below would also match it.
    if (fault.windowClass[0] == L'\0' && fault.windowMessage == WM_TIMER) {
        return L"in a timer procedure of its own (WM_TIMER)";
    }
    if (fault.windowClass[0] == L'\0') {
        return L"in code of its own on Kelvan's window thread (not a call into it: a hook, or a "
               L"message sent to one of its windows)";
    }
    std::wstring text = L"in its code for a window of class \"";
    text += fault.windowClass;
    text += L"\", handling message " + Hex(fault.windowMessage);
    // Only a few common messages get a name beside their number, as in "message 0x00000113
    // (WM_TIMER)"; the rest show the number alone.
    const wchar_t* name = fault.windowMessage == WM_TIMER     ? L"WM_TIMER"
                          : fault.windowMessage == WM_PAINT   ? L"WM_PAINT"
                          : fault.windowMessage == WM_COMMAND ? L"WM_COMMAND"
                          : nullptr;
    if (name != nullptr) {
        text += L" (";
        text += name;
        text += L")";
    }
    return text;
}

}  // namespace

// Builds a clause such as "crashed in Init: exception ...", to which callers add the subject and
// the full stop. The codes for a hang and for an attempt to exit share the exceptionCode field
// with real exceptions, so both are handled before the last part, which would otherwise report
// them as crashes.
std::wstring FaultDescription(const PluginFault& fault) {
    std::wstring where = (fault.call == PluginCallOwnThread ? L"on " : L"in ") +
                         std::wstring(PluginCallName(fault.call));
    if (fault.call == PluginCallWindow) {
        where = WindowFaultPlace(fault);
    }
    if (fault.exceptionCode == kPluginHangException) {
        return L"stopped responding " + where + L": it has not returned for " +
               std::to_wstring(kPluginHangMilliseconds / 1000) + L" seconds";
    }
    if (fault.exceptionCode == kPluginExitException) {
        // The parenthesis opened here is closed only at the return, so that the remark about abort
        // can go inside it.
        std::wstring text = L"tried to end the program " + where + L": it called " +
                            ProcessExitFunctionName(fault.exitFunction) + L" (exit code " +
                            ExitCodeText(fault.exitCode);
        if (fault.exitFunction == ExitViaAbort) {
            text += L"; a plug-in built with GCC does that for a C++ exception it does not catch";
        }
        return text + L")";
    }
    std::wstring text = L"crashed " + where;
    text += L": exception " + Hex(fault.exceptionCode);
    const wchar_t* name = ExceptionName(fault.exceptionCode);
    if (name != nullptr) {
        text += L" (";
        text += name;
        text += L")";
    }
    return text;
}

// The path is appended as a zero-terminated string, so it must not be null. The position in the
// audio is shown to a tenth: 12345 ms becomes "12.3 s".
std::wstring PluginFaultNoticeText(const PluginFault& fault, const wchar_t* pluginPath) {
    wchar_t when[64];
    std::swprintf(when, 64, L" That was %.1f s into the audio.",
                  static_cast<double>(fault.streamedMilliseconds) / 1000.0);
    std::wstring text = L"Kelvan's effect plug-in " + FaultDescription(fault) + L"." + when;
    text += L"\n\nPlug-in: ";
    text += pluginPath;
    // A hang needs its own ending: the usual one says that audio passes through, which does not
    // hold while the audio thread is stuck in the plug-in.
    if (fault.exceptionCode == kPluginHangException) {
        // The driver's thread is the one inside the plug-in: no block comes any more.
        text += L"\n\nNo audio flows while the plug-in stays inside ModifySamples. Kelvan has "
                L"switched the plug-in off, and \"Config\" with it: should it return, the audio "
                L"passes through unchanged. If it does not, close Kelvan and start it again to have "
                L"audio: the close does not wait for the plug-in, and Kelvan ends with exit code " +
                std::to_wstring(kExitPluginStuck) + L".";
        return text;
    }
    text += L"\n\nKelvan has switched the plug-in off, and \"Config\" with it, until it is started "
            L"again. Audio passes through unchanged.";
    return text;
}

// The seconds and the exit code come from the constants, so the text follows when these change.
// The button names are plain words in it, so the box that shows it has to offer OK and Cancel with
// these meanings.
std::wstring PluginSlowNoticeText(PluginCall call) {
    const std::wstring name = PluginCallName(call);
    std::wstring text = L"Kelvan's effect plug-in has not returned from " + name + L" for " +
                        std::to_wstring(kPluginHangMilliseconds / 1000) +
                        L" seconds, and Kelvan's window cannot answer until it does.\n\n";
    text += L"It may only be slow: a plug-in that opens a port or loads a large file can take "
            L"several seconds. This message goes away by itself once it returns, and Kelvan "
            L"goes on.\n\n";
    text += L"OK waits for the plug-in. Cancel ends Kelvan now (exit code " +
            std::to_wstring(kExitPluginStuck) + L").";
    return text;
}

std::wstring CloseLeftBehindText(int exitCode, const DriverStatus& driver,
                                 const PluginFault& fault) {
    const std::wstring code = L" (exit code " + std::to_wstring(exitCode) + L").";
    // The exit code decides which record is read: the driver's status here, the plug-in's fault
    // below. Any other code is worded as a stuck plug-in, so callers should pass only the two
    // codes for something left behind.
    if (exitCode == kExitDriverStuck) {
        return L"Kelvan closed without waiting for the audio driver, which had not returned from " +
               std::wstring(DriverStepName(driver.stuckStep)) + L" within " +
               Seconds(driver.stuckMilliseconds) + code;
    }
    return L"Kelvan closed without waiting for its effect plug-in, which had not returned from " +
           std::wstring(fault.call != PluginCallNone ? PluginCallName(fault.call) : L"a call") +
           code;
}

// Uses the same exit code as the Cancel line of PluginSlowNoticeText, so the log agrees with what
// the user was told.
std::wstring PluginEndChosenText(PluginCall call) {
    return L"Kelvan ends, as chosen, while its effect plug-in has not returned from " +
           std::wstring(PluginCallName(call)) + L" (exit code " +
           std::to_wstring(kExitPluginStuck) + L").";
}

// The period comes in microseconds and is shown in milliseconds: 512 frames at 44100 Hz last about
// 11609.98 microseconds, shown as "11.61 ms". The count covers the blocks up to now, so a later
// notice can show a higher one.
std::wstring SlowPluginNoticeText(long slowBlocks, double periodMicroseconds) {
    wchar_t text[512];
    std::swprintf(text, 512,
                  L"Kelvan's effect plug-in is slower than real time: in %ld blocks so far it took "
                  L"longer than the block period of %.2f ms, so the audio drops out.\n\n"
                  L"The plug-in stays switched on.",
                  slowBlocks, periodMicroseconds / 1000.0);
    return text;
}
