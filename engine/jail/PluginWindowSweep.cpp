/*
 * Finds the windows whose window or dialog procedure lies inside a module's address range, and
 * either disarms or destroys them. ProcessWindows takes a snapshot of the process's window
 * handles, and the two public sweeps filter it by thread, by the module that registered the class
 * and by procedure. Both change only windows of the calling thread and leave those of the
 * program's own classes alone. Handles can die while a sweep runs, so each is tested with IsWindow
 * before use.
 */
#include "PluginWindowSweep.h"

#include <vector>

const wchar_t kSwitchedOffProperty[] = L"KelvanPluginSwitchedOff";

namespace {

const ATOM kDialogClass = 32770;

bool IsDialog(HWND window) {
    return static_cast<ATOM>(GetClassLongPtrW(window, GCW_ATOM)) == kDialogClass;
}

// GetWindowLongPtr answers the procedure itself only in the window's own character set; in the
// other it may answer a handle that only CallWindowProc understands.
LONG_PTR WindowLong(HWND window, int index) {
    return IsWindowUnicode(window) ? GetWindowLongPtrW(window, index)
                                   : GetWindowLongPtrA(window, index);
}

void SetLong(HWND window, int index, LONG_PTR value) {
    if (IsWindowUnicode(window)) {
        SetWindowLongPtrW(window, index, value);
    } else {
        SetWindowLongPtrA(window, index, value);
    }
}

// The dialog procedure is read only for the standard dialog class, because in a window of another
// class the same offset may hold unrelated data or none.
bool HasPluginProcedure(HWND window, const ModuleRange& module) {
    if (InRange(module, reinterpret_cast<const void*>(WindowLong(window, GWLP_WNDPROC)))) {
        return true;
    }
    return IsDialog(window) &&
           InRange(module, reinterpret_cast<const void*>(WindowLong(window, DWLP_DLGPROC)));
}

bool IsProgramWindow(HWND window) {
    return reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE)) ==
           GetModuleHandleW(nullptr);
}

BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        // EnumChildWindows visits descendants at every depth, so CollectChild need not recurse.
        EnumChildWindows(window, CollectChild, list);
    }
    return TRUE;
}

// Every window of this process: the top-level ones, the message-only ones and their children.
std::vector<HWND> ProcessWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&windows));
    HWND messageOnly = nullptr;
    while ((messageOnly = FindWindowExW(HWND_MESSAGE, messageOnly, nullptr, nullptr)) != nullptr) {
        CollectTopLevel(messageOnly, reinterpret_cast<LPARAM>(&windows));
    }
    return windows;
}

bool OnThisThread(HWND window) {
    return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

}  // namespace

// The end is exclusive: an image of size 0x5000 loaded at 0x10000000 gives 0x10005000, and InRange
// accepts addresses up to 0x10004FFF. Null gives a range that no address falls in.
ModuleRange RangeOfModule(HMODULE module) {
    ModuleRange range = {0, 0};
    if (module == nullptr) {
        return range;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS32* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    range.base = reinterpret_cast<ULONG_PTR>(base);
    range.end = range.base + headers->OptionalHeader.SizeOfImage;
    return range;
}

int SwitchOffPluginWindows(const ModuleRange& module) {
    int count = 0;
    for (HWND window : ProcessWindows()) {
        if (!IsWindow(window) || !OnThisThread(window) || IsProgramWindow(window) ||
            !HasPluginProcedure(window, module)) {
            continue;
        }
        if (IsDialog(window)) {
            SetLong(window, DWLP_DLGPROC, 0);
        }
        if (InRange(module, reinterpret_cast<const void*>(WindowLong(window, GWLP_WNDPROC)))) {
            SetLong(window, GWLP_WNDPROC,
                          IsWindowUnicode(window) ? reinterpret_cast<LONG_PTR>(DefWindowProcW)
                                                  : reinterpret_cast<LONG_PTR>(DefWindowProcA));
        }
        SetPropW(window, kSwitchedOffProperty, reinterpret_cast<HANDLE>(1));
        // Hiding comes after the procedures are replaced, since ShowWindow sends messages to the
        // window at once and they would otherwise run the plug-in's code.
        ShowWindow(window, SW_HIDE);
        ++count;
    }
    return count;
}

bool DestroyPluginWindows(const ModuleRange& module) {
    if (module.base == module.end) {
        return true;
    }
    // A window destroyed takes its children and owned windows with it: the list is checked
    // again for each.
    for (HWND window : ProcessWindows()) {
        if (IsWindow(window) && OnThisThread(window) && !IsProgramWindow(window) &&
            HasPluginProcedure(window, module)) {
            // This sends WM_DESTROY to the procedure still in place, so the module must still be
            // loaded.
            DestroyWindow(window);
        }
    }
    // A fresh list, checked without the thread and program-window filters, so that a window the
    // first pass had to skip still makes the answer false.
    for (HWND window : ProcessWindows()) {
        if (IsWindow(window) && HasPluginProcedure(window, module)) {
            return false;
        }
    }
    return true;
}
