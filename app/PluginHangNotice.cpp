#include "PluginHangNotice.h"

#include <windows.h>

#include "EngineNotice.h"
#include "NoticeLog.h"
#include "engine/ProgramEnd.h"

namespace {

// What the box answers when it was taken away because the call returned.
const int kCallReturned = 0x4B52;
const UINT kCheckMilliseconds = 100;

// The test of the call the box is about: the watchdog shows one box at a time, on its thread.
bool (*callReturned)() = nullptr;

BOOL CALLBACK EndMessageBox(HWND window, LPARAM) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (lstrcmpW(className, L"#32770") == 0) {
        EndDialog(window, kCallReturned);
    }
    return TRUE;
}

// A timer of the watchdog's thread, which runs inside the box's modal loop.
void CALLBACK CheckCallReturned(HWND, UINT, UINT_PTR, DWORD) {
    if (callReturned != nullptr && callReturned()) {
        EnumThreadWindows(GetCurrentThreadId(), EndMessageBox, 0);
    }
}

}  // namespace

bool PluginHangNotice::OnWindowThreadSlow(PluginCall call, bool (*returned)()) {
    if (returned()) {
        return false;
    }
    const std::wstring text = PluginSlowNoticeText(call);
    // The window's thread, which logs every other notice, is the one inside the call.
    LogNotice(NoticePluginNotReturning, text);
    callReturned = returned;
    const UINT_PTR timer = SetTimer(nullptr, 0, kCheckMilliseconds, CheckCallReturned);
    // No owner: the box would disable it, which needs an answer from the thread inside the call.
    const int answer = MessageBoxW(nullptr, text.c_str(), L"Kelvan",
                                   MB_OKCANCEL | MB_DEFBUTTON1 | MB_ICONWARNING | MB_TOPMOST |
                                       MB_SETFOREGROUND);
    KillTimer(nullptr, timer);
    callReturned = nullptr;
    if (answer == IDCANCEL) {
        SayWhyProgramEnds(PluginEndChosenText(call), false);
        return true;
    }
    return false;
}
