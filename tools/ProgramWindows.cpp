#include "ProgramWindows.h"

namespace {

struct WindowSearch {
    DWORD processId;
    const std::wstring* title;  // null: every window but skip
    HWND skip;
    std::vector<HWND> found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window) || window == search->skip) {
        return TRUE;
    }
    if (search->title != nullptr && TitleOf(window) != *search->title) {
        return TRUE;
    }
    search->found.push_back(window);
    return search->title == nullptr;  // one window by title is enough
}

}  // namespace

std::wstring TitleOf(HWND window) {
    // For another process's window the system answers from its own copy of the text.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

HWND FindProgramWindow(DWORD processId, const std::wstring& title) {
    WindowSearch search = {processId, &title, nullptr, {}};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found.empty() ? nullptr : search.found.front();
}

std::vector<HWND> OtherProgramWindows(DWORD processId, HWND mainWindow) {
    WindowSearch search = {processId, nullptr, mainWindow, {}};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
