// Starts a program, waits for its top-level window, and closes that window as a user would.
//   kelvanctl [--title TEXT] [--seconds N] [--screenshot FILE.bmp] [--code-file FILE]
//             [--timeout S] [--demo-status] [--render] [--stop-event NAME] [--park-pointer]
//             [--answers FILE] [--box-seconds S] PROGRAM [ARGS...]
//   kelvanctl --signal NAME
//
// Without --seconds it waits until the program ends by itself (the user closes the window).
// With --seconds it lets the window run that long, saves the screenshot if asked, and closes it;
// without, the screenshot is of the window as it first shows.
// --demo-status gives the program a status block of the demo driver's (DemoStatus.h): when the
// driver refuses to start, kelvanctl says why and closes the program; during a render it shows
// the progress on one line that updates, closes the program when the render has finished and
// says how fast it went. --stop-event creates a named event; `kelvanctl --signal NAME` sets it,
// and the program is then closed at once (the run script does that when it is interrupted).
// --render: a render was asked for; a program that ends before the driver said the render has
// finished did not finish it (7).
// A box of the program that waits for an answer (WaitingBoxes.h), before its window shows or
// after, is said at once with its title, text and buttons. The tool never answers it: with
// --answers it presses the button that the run writes to that file (the user typed it); with
// --box-seconds (no terminal to answer at) the program is ended once a box has waited that long
// (12, or 8 when the plug-in had failed). While a box waits, the window's timeout and a render's
// standstill do not count, and a close waits for the answer.
// --park-pointer moves the mouse pointer to the corner of the screen once the window is open: on
// a virtual display it rests in the middle, on the program's "Config" button, and Wine then
// tracks it for the button about 500 times a second. Not for a user's own display.
//
// Closing: the program's other windows (a plug-in's dialog or message box, which a close would
// wait for) get WM_CLOSE first, then the main window; a program still running after --timeout
// seconds (default 30) is ended. Waiting costs the program nothing: the tool waits on the process
// and on its events, and finds windows by asking the window system, never the program.
//
// It prints (everything on standard output, in order, in UTF-8) and writes to --code-file the
// program's exit code, in decimal or, for a Windows status code, in hexadecimal (0xC0000005), and
// ends with it. Its own failures: 2 wrong usage or no program, 3 the window never appeared, 4 the
// program did not end after the close (it is then ended), 5 the screenshot failed, 6 the demo
// driver refused to start or was never started, 7 the program ended before its render did, 8 the
// plug-in failed (a notice says it was not loaded or was switched off; or a render stood still
// for kStallSeconds, or for a second after such a notice: the plug-in does not return), 11 the
// demo driver could not write its recording (the program is then closed at once), 12 a box waited
// for an answer that no one could give.
//
// The program's standard error comes to the tool through a pipe: every notice the program shows
// (app/NoticeLog.h) is printed as it comes, and whatever else is written there goes on to the
// tool's own standard error.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "DemoStatusLink.h"
#include "ExitCodeText.h"
#include "ProgramNotices.h"
#include "ProgramWindows.h"
#include "WaitingBoxes.h"
#include "WindowScreenshot.h"

namespace {

const int kUsage = 2;
const int kWindowNeverAppeared = 3;
const int kDidNotClose = 4;
const int kScreenshotFailed = 5;
const int kDriverRefused = 6;
const int kRenderCutShort = 7;
const int kPluginFailed = 8;
const int kRecordingFailed = 11;
const int kBoxUnanswered = 12;

// A render whose blocks stand still this long has a plug-in that does not return; after
// the program said that the plug-in failed, the first second of it says so.
const double kStallSeconds = 10;
const double kStallSecondsAfterFailure = 1;

const DWORD kProgressIntervalMs = 250;

struct Options {
    std::wstring title = L"Kelvan";
    std::wstring screenshot;
    std::wstring codeFile;
    std::wstring stopEvent;
    double seconds = -1;
    double timeout = 30;
    bool demoStatus = false;
    bool render = false;
    bool parkPointer = false;
    std::wstring answers;
    double boxSeconds = -1;  // none: someone can answer
    std::vector<std::wstring> command;  // the program and its arguments
};

// Prints to standard output in UTF-8, with line ends as given: the run script shows the text on a
// Linux terminal as it comes, and a progress line ends in a bare "\r".
void Say(const wchar_t* format, ...) {
    wchar_t text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vswprintf(text, 2048, format, arguments);
    va_end(arguments);
    char bytes[4 * 2048];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof(bytes), nullptr, nullptr);
    if (length > 1) {
        std::fwrite(bytes, 1, static_cast<size_t>(length - 1), stdout);
        std::fflush(stdout);
    }
}

// The driver's text is in the ANSI code page.
std::wstring Widen(const char* text) {
    wchar_t wide[256] = {};
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 255);
    return wide;
}

bool ParseNumber(const wchar_t* text, double* value) {
    wchar_t* end = nullptr;
    *value = std::wcstod(text, &end);
    return end != text && *end == L'\0' && *value >= 0;
}

// Answers false for a usage the tool does not understand.
bool ParseOptions(int argc, wchar_t** argv, Options* options) {
    int next = 1;
    for (; next < argc && std::wcsncmp(argv[next], L"--", 2) == 0; ++next) {
        std::wstring option = argv[next];
        if (option == L"--demo-status") {
            options->demoStatus = true;
            continue;
        }
        if (option == L"--park-pointer") {
            options->parkPointer = true;
            continue;
        }
        if (option == L"--render") {
            options->render = true;
            continue;
        }
        if (next + 1 >= argc) {
            return false;
        }
        const wchar_t* value = argv[++next];
        if (option == L"--title") {
            options->title = value;
        } else if (option == L"--seconds") {
            if (!ParseNumber(value, &options->seconds)) {
                return false;
            }
        } else if (option == L"--screenshot") {
            options->screenshot = value;
        } else if (option == L"--code-file") {
            options->codeFile = value;
        } else if (option == L"--timeout") {
            if (!ParseNumber(value, &options->timeout)) {
                return false;
            }
        } else if (option == L"--stop-event") {
            options->stopEvent = value;
        } else if (option == L"--answers") {
            options->answers = value;
        } else if (option == L"--box-seconds") {
            if (!ParseNumber(value, &options->boxSeconds)) {
                return false;
            }
        } else {
            return false;
        }
    }
    for (; next < argc; ++next) {
        options->command.push_back(argv[next]);
    }
    return !options->command.empty();
}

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

DWORD Milliseconds(double seconds) {
    double ms = seconds * 1000;
    return ms >= 0xFFFFFFF0 ? 0xFFFFFFF0 : static_cast<DWORD>(ms);
}

void WriteCodeFile(const std::wstring& path, DWORD code) {
    if (path.empty()) {
        return;
    }
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file != nullptr) {
        std::fprintf(file, "%ls\n", ExitCodeText(code).c_str());
        std::fclose(file);
    }
}

// The rate the demo driver runs at, for its frame counts in seconds; 44100 before it said.
double StatusRate(const DemoStatusBlock& status) {
    return status.sampleRate > 0 ? status.sampleRate : 44100.0;
}

// The running render, on one line that each call rewrites.
class RenderProgress {
public:
    RenderProgress() : shown(0) {}

    void Show(const DemoStatusBlock& status) {
        wchar_t text[160];
        double done = status.framesRecorded / StatusRate(status);
        double total = status.framesToRender / StatusRate(status);
        std::swprintf(text, 160, L"kelvanctl: rendering %3.0f %% (%.1f s of %.1f s)",
                      total > 0 ? 100.0 * done / total : 100.0, done, total);
        Rewrite(text, false);
    }

    void Finish(const DemoStatusBlock& status) {
        wchar_t text[160];
        double seconds = status.framesRecorded / StatusRate(status);
        double speed = status.renderSeconds > 0 ? seconds / status.renderSeconds : 0;
        std::swprintf(text, 160,
                      L"kelvanctl: rendered %.1f s of audio in %.2f s, %.*f times real time",
                      seconds, status.renderSeconds, speed >= 10 ? 0 : 1, speed);
        Rewrite(text, true);
        // The driver fed silence behind the input for as long as it waits; what the plug-in
        // had not given back by then is not in the recording.
        if (status.framesRecorded < status.framesToRender) {
            Say(L"kelvanctl: the plug-in gave back %.1f s of the %.1f s of audio; it had not "
                L"given back the rest when the render ended\n",
                seconds, status.framesToRender / StatusRate(status));
        }
    }

    // Ends the line, if one is shown, before anything else is said.
    void Break() {
        if (shown > 0) {
            Say(L"\n");
            shown = 0;
        }
    }

private:
    void Rewrite(const wchar_t* text, bool last) {
        size_t length = std::wcslen(text);
        std::wstring padding(shown > length ? shown - length : 0, L' ');
        Say(L"\r%ls%ls%ls", text, padding.c_str(), last ? L"\n" : L"");
        shown = last ? 0 : length;
    }

    size_t shown;
};

// Closes the program as a user would: its other windows first, then the main window. Answers
// false when it did not end in time and had to be ended.
bool CloseProgram(HANDLE process, DWORD processId, HWND window, const std::wstring& mainTitle,
                  double timeout) {
    if (IsWindow(window)) {
        for (HWND other : OtherProgramWindows(processId, window)) {
            // The program's own notices were printed as they came; another window's text is
            // said here.
            std::wstring title = TitleOf(other);
            std::wstring text = title == mainTitle ? std::wstring() : WindowText(other);
            Say(L"kelvanctl: first closing the window \"%ls\" that is open over it%ls%ls\n",
                title.c_str(), text.empty() ? L"" : L": ", text.c_str());
            PostMessageW(other, WM_CLOSE, 0, 0);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process, Milliseconds(timeout)) == WAIT_OBJECT_0) {
        return true;
    }
    Say(L"kelvanctl: still running %.0f s after the close; ending it\n", timeout);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    return false;
}

// Answers kScreenshotFailed, or -1 when the picture was saved.
int TakeScreenshot(HWND window, const std::wstring& path) {
    // The picture asks the window to paint and waits for it: not of a program that hangs, or
    // waits for a debugger after a crash.
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) == 0) {
        Say(L"kelvanctl: no screenshot: the program does not answer\n");
        return kScreenshotFailed;
    }
    std::wstring error;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    // With the notices and dialogs open over the window, as a user sees it.
    std::vector<HWND> over = OtherProgramWindows(processId, window);
    if (!SaveWindowScreenshot(window, over, path, &error)) {
        Say(L"kelvanctl: no screenshot: %ls\n", error.c_str());
        return kScreenshotFailed;
    }
    std::wstring with;
    for (HWND other : over) {
        with += (with.empty() ? L", with \"" : L", \"") + TitleOf(other) + L"\"";
    }
    Say(L"kelvanctl: screenshot saved to %ls%ls%ls\n", path.c_str(), with.c_str(),
        over.empty() ? L"" : L" open over the window");
    return -1;
}

// The demo driver's recording, as the run tool's environment names it for the program.
std::wstring RecordingName() {
    wchar_t path[1024] = {};
    DWORD length = GetEnvironmentVariableW(L"KELVAN_DEMO_RECORDING", path, 1024);
    if (length == 0 || length >= 1024) {
        return L"demo-recording.wav beside the program";
    }
    return path;
}

std::wstring FromUtf8(const std::string& utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

const char kProgramLine[] = "Kelvan: ";
const char kPluginEnded[] = "Kelvan: the effect plug-in ended the program";

// Prints the program's notices and its own lines as they come; the rest of what it wrote goes
// on to standard error.
class NoticePrinter {
public:
    NoticePrinter() : inNotice(false), pluginFailed(false) {}

    void Print(ProgramNotices& notices, RenderProgress& progress) {
        for (const std::string& line : notices.Take()) {
            std::string kind;
            if (ProgramNotices::IsNotice(line, &kind)) {
                inNotice = true;
                pluginFailed = pluginFailed || ProgramNotices::MeansPluginFailed(kind);
            } else if (line.compare(0, sizeof(kProgramLine) - 1, kProgramLine) == 0) {
                // A line of the program's own, such as why it ends now.
                inNotice = false;
                pluginFailed = pluginFailed || line.compare(0, sizeof(kPluginEnded) - 1,
                                                            kPluginEnded) == 0;
            } else if (!(inNotice && line.compare(0, 2, "  ") == 0)) {
                inNotice = false;
                std::fprintf(stderr, "%s\n", line.c_str());
                continue;
            }
            progress.Break();
            Say(L"kelvanctl: %ls\n", FromUtf8(line).c_str());
        }
    }

    // A notice said the plug-in was not loaded or was switched off.
    bool PluginFailed() const { return pluginFailed; }

private:
    bool inNotice;
    bool pluginFailed;
};

double StallSeconds(const NoticePrinter& printer) {
    return printer.PluginFailed() ? kStallSecondsAfterFailure : kStallSeconds;
}

// Says what the program's boxes have to say, and presses the button the user chose.
void AttendBoxes(WaitingBoxes& boxes, HWND window, const Options& options,
                 RenderProgress& progress) {
    std::vector<std::wstring> said = boxes.Look(window);
    if (!options.answers.empty()) {
        for (const std::wstring& line : boxes.TakeAnswer(options.answers)) {
            said.push_back(line);
        }
    }
    for (const std::wstring& line : said) {
        progress.Break();
        Say(L"kelvanctl: %ls\n", line.c_str());
    }
}

// A box has waited as long as it may when no one can answer it.
bool BoxWaitedTooLong(const WaitingBoxes& boxes, const Options& options) {
    return options.boxSeconds >= 0 && boxes.AnyWaiting() &&
           boxes.OldestSeconds() >= options.boxSeconds;
}

void SayBoxUnanswered(const WaitingBoxes& boxes) {
    Say(L"kelvanctl: the box \"%ls\" has waited %.0f s for an answer, and there is no terminal "
        L"to answer it at; ending the program\n",
        boxes.OldestTitle().c_str(), boxes.OldestSeconds());
}

// A program that ends by itself in a render, not asked to: only the plug-in, inside it, ends it
// so (by a way out that the program cannot catch), or crashes it past the program's guard.
void SayRenderUnfinished(HANDLE process, const DemoStatusBlock& now, const wchar_t* when) {
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    Say(L"kelvanctl: the render did not finish: the program ended by itself with exit code %ls "
        L"after %.1f s of %.1f s%ls: the plug-in ended it, or crashed it\n",
        ExitCodeText(exitCode).c_str(), now.framesRecorded / StatusRate(now),
        now.framesToRender / StatusRate(now), when);
}

enum class WindowWait { Shown, Ended, TimedOut, BoxUnanswered };

// Looks for the window until it shows, the process ends or the time is up, and says the
// program's notices and boxes meanwhile. The time does not run while a box waits for an answer;
// once a notice said that the plug-in failed, the window may never come (the plug-in does not
// return from a call on the window's thread), and the time from the notice is that of a box no
// one answers.
WindowWait WaitForWindow(HANDLE process, DWORD processId, const Options& options,
                         WaitingBoxes& boxes, ProgramNotices& notices, NoticePrinter& printer,
                         RenderProgress& progress, HWND* window) {
    ULONGLONG started = GetTickCount64();
    ULONGLONG failedAt = 0;  // when a notice said that the plug-in failed
    for (;;) {
        *window = FindProgramWindow(processId, options.title);
        if (*window != nullptr) {
            return WindowWait::Shown;
        }
        printer.Print(notices, progress);
        AttendBoxes(boxes, nullptr, options, progress);
        if (BoxWaitedTooLong(boxes, options)) {
            return WindowWait::BoxUnanswered;
        }
        ULONGLONG now = GetTickCount64();
        if (printer.PluginFailed() && failedAt == 0) {
            failedAt = now;
        }
        if (boxes.AnyWaiting()) {
            started = now;
        } else if (now - started >= Milliseconds(options.timeout) ||
                   (failedAt != 0 && options.boxSeconds >= 0 &&
                    now - failedAt >= Milliseconds(options.boxSeconds))) {
            return WindowWait::TimedOut;
        }
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
            return WindowWait::Ended;
        }
    }
}

int SignalStop(const wchar_t* name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) {
        Say(L"kelvanctl: no kelvanctl waits on \"%ls\"\n", name);
        return 1;
    }
    SetEvent(event);
    CloseHandle(event);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 3 && std::wcscmp(argv[1], L"--signal") == 0) {
        return SignalStop(argv[2]);
    }
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        Say(L"usage: kelvanctl [--title TEXT] [--seconds N] [--screenshot FILE.bmp] "
            L"[--code-file FILE] [--timeout S] [--demo-status] [--render] [--stop-event NAME] "
            L"[--park-pointer] [--answers FILE] [--box-seconds S] PROGRAM [ARGS...]\n"
            L"       kelvanctl --signal NAME\n");
        return kUsage;
    }

    HANDLE stop = nullptr;
    if (!options.stopEvent.empty()) {
        stop = CreateEventW(nullptr, TRUE, FALSE, options.stopEvent.c_str());
    }
    DemoStatusLink status;
    if (options.demoStatus && !status.Create()) {
        Say(L"kelvanctl: cannot create the demo driver's status block\n");
        return kUsage;
    }

    const std::wstring& program = options.command.front();
    std::wstring commandLine;
    for (const std::wstring& argument : options.command) {
        commandLine += (commandLine.empty() ? L"" : L" ") + Quote(argument);
    }
    // The program starts in its own directory, as it does when a user opens it.
    std::wstring directory = program.substr(0, program.find_last_of(L"\\/") + 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    ProgramNotices notices;
    HANDLE programOutput = notices.Create();
    if (programOutput != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = programOutput;
        startup.hStdError = programOutput;
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr,
                        programOutput != nullptr, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        Say(L"kelvanctl: cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return kUsage;
    }
    CloseHandle(process.hThread);
    notices.Started();
    RenderProgress progress;
    NoticePrinter printer;

    WaitingBoxes boxes(process.dwProcessId, options.title);

    int result = -1;
    HWND window = nullptr;
    WindowWait waited = WaitForWindow(process.hProcess, process.dwProcessId, options, boxes,
                                      notices, printer, progress, &window);
    if (waited == WindowWait::TimedOut || waited == WindowWait::BoxUnanswered) {
        if (waited == WindowWait::BoxUnanswered) {
            SayBoxUnanswered(boxes);
        } else if (printer.PluginFailed()) {
            Say(L"kelvanctl: no window \"%ls\": the plug-in failed before it could open (see "
                L"the notice above); ending the program\n", options.title.c_str());
        } else {
            Say(L"kelvanctl: no window \"%ls\" after %.0f s; ending the program\n",
                options.title.c_str(), options.timeout);
        }
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result = printer.PluginFailed() ? kPluginFailed
                 : waited == WindowWait::BoxUnanswered ? kBoxUnanswered
                                                        : kWindowNeverAppeared;
    } else if (waited == WindowWait::Ended && options.render && options.demoStatus &&
               status.Read().state != DS_Finished) {
        // A render's blocks flow as soon as the driver starts, before the window shows.
        DemoStatusBlock now = status.Read();
        SayRenderUnfinished(process.hProcess, now, L", before its window opened");
        result = kRenderCutShort;
    } else if (window != nullptr) {
        Say(L"kelvanctl: the window \"%ls\" is open\n", options.title.c_str());
        if (options.parkPointer) {
            // Once the program has its window: before, this process may not reach the display.
            SetCursorPos(0, 0);
        }
        bool pictureTaken = false;
        if (options.seconds < 0 && !options.screenshot.empty()) {
            pictureTaken = true;  // no close to wait for: the window as it first shows
            result = TakeScreenshot(window, options.screenshot);
        }
        bool rendering = false;
        bool close = false;
        if (options.demoStatus) {
            DemoStatusBlock now = status.Read();
            // The program opens its driver before it shows its window.
            if (now.state == DS_NotStarted) {
                Say(L"kelvanctl: the program did not start the demo driver (is it registered "
                    L"as the driver the program opens?)\n");
                result = kDriverRefused;
                close = true;
            }
            rendering = options.render || now.framesToRender > 0;
        }
        HANDLE events[4] = {process.hProcess, notices.Arrived()};
        DWORD count = 2;
        const DWORD stopIndex = count;
        if (stop != nullptr) {
            events[count++] = stop;
        }
        if (options.demoStatus) {
            events[count++] = status.Changed();
        }
        ULONGLONG runUntil = options.seconds >= 0
                                 ? GetTickCount64() + Milliseconds(options.seconds)
                                 : 0;
        bool recordingFailed = false;
        bool endNow = false;  // a box waits that no one answers: no close would end the program
        bool timeUpSaid = false;
        long framesSeen = -1;
        ULONGLONG movedAt = GetTickCount64();
        while (!close) {
            // Boxes are looked for at the pace of the progress line.
            DWORD wait = kProgressIntervalMs;
            if (runUntil != 0) {
                ULONGLONG now = GetTickCount64();
                if (runUntil - now < wait || now >= runUntil) {
                    wait = now >= runUntil ? 0 : static_cast<DWORD>(runUntil - now);
                }
            }
            // A change the driver made before this first wait is still signalled.
            DWORD woke = WaitForMultipleObjects(count, events, FALSE, wait);
            AttendBoxes(boxes, window, options, progress);
            if (BoxWaitedTooLong(boxes, options)) {
                progress.Break();
                SayBoxUnanswered(boxes);
                result = printer.PluginFailed() ? kPluginFailed : kBoxUnanswered;
                rendering = false;
                endNow = true;
                break;
            }
            if (boxes.AnyWaiting()) {
                movedAt = GetTickCount64();  // the plug-in waits for the user, not stuck
            }
            bool statusWoke = options.demoStatus && woke == WAIT_OBJECT_0 + count - 1;
            if (woke == WAIT_OBJECT_0) {
                break;  // the program ended by itself
            }
            if (woke == WAIT_OBJECT_0 + 1) {
                printer.Print(notices, progress);
                continue;
            }
            if (stop != nullptr && woke == WAIT_OBJECT_0 + stopIndex) {
                progress.Break();
                if (boxes.AnyWaiting()) {
                    // A close would answer the box: the program is ended instead.
                    Say(L"kelvanctl: asked to stop while the box \"%ls\" waits for an answer; "
                        L"ending the program\n", boxes.OldestTitle().c_str());
                    endNow = true;
                } else {
                    Say(L"kelvanctl: asked to stop; closing the program\n");
                    close = true;
                }
                break;
            }
            if (statusWoke) {
                DemoStatusBlock now = status.Read();
                if (now.recordingFailed && !recordingFailed) {
                    // Once, and the program is closed at once: nothing more reaches the file.
                    recordingFailed = true;
                    progress.Break();
                    std::wstring reason = now.recordingError != 0
                                              ? std::wstring(_wcserror(now.recordingError))
                                              : std::wstring(L"it holds the most a WAV file can");
                    Say(L"kelvanctl: the demo driver could not write its recording %ls (%ls); "
                        L"%ls\n",
                        RecordingName().c_str(), reason.c_str(),
                        rendering ? L"the render stopped there" : L"closing the program");
                    result = kRecordingFailed;
                    rendering = false;
                    close = true;
                    continue;
                }
                if (now.state == DS_Refused) {
                    Say(L"kelvanctl: the demo driver refused to start: %ls\n",
                        Widen(now.reason).c_str());
                    result = kDriverRefused;
                    close = true;
                } else if (now.state == DS_Finished) {
                    progress.Finish(now);
                    rendering = false;
                    close = true;
                }
                continue;
            }
            if (rendering) {
                DemoStatusBlock now = status.Read();
                if (now.framesToRender > 0) {
                    progress.Show(now);
                }
                // The blocks go on while the plug-in holds frames back and nothing is recorded.
                if (now.framesDelivered != framesSeen) {
                    framesSeen = now.framesDelivered;
                    movedAt = GetTickCount64();
                } else if (GetTickCount64() - movedAt >= Milliseconds(StallSeconds(printer))) {
                    progress.Break();
                    Say(L"kelvanctl: the render has stood still for %.0f s at %.1f s of %.1f s: "
                        L"the plug-in does not return\n",
                        StallSeconds(printer), now.framesRecorded / StatusRate(now),
                        now.framesToRender / StatusRate(now));
                    result = kPluginFailed;
                    rendering = false;
                    close = true;
                }
            }
            if (runUntil != 0 && GetTickCount64() >= runUntil) {
                if (!boxes.AnyWaiting()) {
                    close = true;
                } else if (!timeUpSaid) {
                    timeUpSaid = true;
                    progress.Break();
                    Say(L"kelvanctl: the time is up, but the box \"%ls\" waits for an answer; "
                        L"the program is closed once it has one\n", boxes.OldestTitle().c_str());
                }
            }
        }
        if (rendering) {
            progress.Break();
            DemoStatusBlock now = status.Read();
            if (now.state != DS_Finished && WaitForSingleObject(process.hProcess, 0) ==
                                                WAIT_OBJECT_0) {
                SayRenderUnfinished(process.hProcess, now, L"");
                result = result >= 0 ? result : kRenderCutShort;
            } else if (now.state != DS_Finished) {
                Say(L"kelvanctl: the render was cut short after %.1f s of %.1f s\n",
                    now.framesRecorded / StatusRate(now), now.framesToRender / StatusRate(now));
                result = result >= 0 ? result : kRenderCutShort;
            }
        }
        if (endNow) {
            TerminateProcess(process.hProcess, 1);
            close = false;
        }
        if (close && WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
            printer.Print(notices, progress);
            if (!pictureTaken && !options.screenshot.empty() && IsWindow(window)) {
                int shot = TakeScreenshot(window, options.screenshot);
                result = result >= 0 ? result : shot;
            }
            // A failure found before the close stays the one reported: it is why.
            if (!CloseProgram(process.hProcess, process.dwProcessId, window, options.title,
                              options.timeout) &&
                result < 0) {
                result = kDidNotClose;
            }
        }
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    // What the program wrote up to its end.
    notices.Finish(2000);
    printer.Print(notices, progress);
    if (printer.PluginFailed() && result < 0) {
        Say(L"kelvanctl: the plug-in did not process all of the audio (see the notice above)\n");
        result = kPluginFailed;
    }

    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    std::wstring meaning = ExitCodeMeaning(exitCode);
    Say(L"kelvanctl: %ls exited with code %ls%ls%ls%ls\n", program.c_str(),
        ExitCodeText(exitCode).c_str(), meaning.empty() ? L"" : L" (", meaning.c_str(),
        meaning.empty() ? L"" : L")");
    WriteCodeFile(options.codeFile, exitCode);
    if (stop != nullptr) {
        CloseHandle(stop);
    }
    return result >= 0 ? result : static_cast<int>(exitCode);
}
