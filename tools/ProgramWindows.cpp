/*
 * Finds another process's visible top-level windows by enumeration, and reads or presses the
 * controls inside its dialogs. Each search hands a local struct, string or flag to a callback
 * through its LPARAM; the callback fills it in before the enumerating call returns. Control texts
 * are fetched with a timed WM_GETTEXT, because GetWindowTextW does not fetch the text of a control
 * in another process. No state is kept between calls, so a window handed out here may be gone by
 * the time it is used.
 */
#include "ProgramWindows.h"

namespace {

struct WindowSearch {
    DWORD processId;
    const std::wstring* title;  // null: every window but skip
    HWND skip;
    std::vector<HWND> found;
};

// TRUE moves on to the next window and FALSE ends the enumeration. A search by title passes over
// dialogs, so a message box titled like the main window is not taken for it.
BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window) || window == search->skip) {
        return TRUE;
    }
    if (search->title != nullptr &&
        (TitleOf(window) != *search->title || IsDialogWindow(window))) {
        return TRUE;
    }
    search->found.push_back(window);
    return search->title == nullptr;  // one window by title is enough
}

}  // namespace

std::wstring TitleOf(HWND window) {
    // For another process's window the system answers from its own copy of the text.
    wchar_t text[256] = {};
    // At most 255 characters are kept, so a search for a longer title matches nothing. When the
    // call fails, the text stays empty.
    GetWindowTextW(window, text, 256);
    return text;
}

bool IsDialogWindow(HWND window) {
    // A longer class name is cut to 15 characters, which still cannot equal the six of the dialog
    // class.
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    return lstrcmpW(className, L"#32770") == 0;
}

HWND FindProgramWindow(DWORD processId, const std::wstring& title) {
    WindowSearch search = {processId, &title, nullptr, {}};
    // EnumWindows also answers FALSE when the callback stops at a match, so the outcome is read
    // from found.
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found.empty() ? nullptr : search.found.front();
}

namespace {

BOOL CALLBACK CollectStaticText(HWND child, LPARAM context) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    if (lstrcmpiW(className, L"Static") != 0) {
        return TRUE;
    }
    wchar_t text[1024] = {};
    DWORD_PTR length = 0;
    // The second is allowed for each control, so a dialog with several can take longer in all. A
    // control that fails, times out or is empty adds nothing.
    if (SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, 1000, &length) == 0 || text[0] == L'\0') {
        return TRUE;
    }
    std::wstring* collected = reinterpret_cast<std::wstring*>(context);
    // A run of line ends becomes one space: in "a\r\nb" the '\r' adds it and the '\n' finds it
    // there, giving "a b". Line ends before any text are dropped.
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        bool lineEnd = *c == L'\r' || *c == L'\n';
        if (!lineEnd) {
            *collected += *c;
        } else if (!collected->empty() && collected->back() != L' ') {
            *collected += L' ';
        }
    }
    // Parts this control's text from the next one's; WindowText strips the space left after the
    // last.
    if (!collected->empty() && collected->back() != L' ') {
        *collected += L' ';
    }
    return TRUE;
}

}  // namespace

std::wstring WindowText(HWND window) {
    std::wstring text;
    EnumChildWindows(window, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    while (!text.empty() && text.back() == L' ') {
        text.pop_back();
    }
    return text;
}

std::vector<HWND> OtherProgramWindows(DWORD processId, HWND mainWindow) {
    WindowSearch search = {processId, nullptr, mainWindow, {}};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

std::wstring ChildText(HWND child) {
    wchar_t text[256] = {};
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(child, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, 1000, &length) == 0) {
        return std::wstring();
    }
    std::wstring shown;
    for (size_t i = 0; text[i] != L'\0'; ++i) {
        if (text[i] == L'&') {
            // "&Yes" becomes "Yes" and "A && B" becomes "A & B". Looking one ahead stays inside
            // the buffer, since text[i] is not the terminator.
            if (text[i + 1] != L'&') {
                continue;  // marks the access key
            }
            ++i;  // "&&" is one "&"
        }
        shown += text[i];
    }
    return shown;
}

struct ButtonSearch {
    std::vector<HWND> buttons;
};

BOOL CALLBACK CollectButton(HWND child, LPARAM context) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    LONG style = GetWindowLongW(child, GWL_STYLE);
    // Check boxes, radio buttons and group boxes have the class "Button" too; only the type bits
    // of the style tell them from push buttons.
    LONG kind = style & BS_TYPEMASK;
    if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(child) &&
        (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)) {
        reinterpret_cast<ButtonSearch*>(context)->buttons.push_back(child);
    }
    return TRUE;
}

std::vector<HWND> Buttons(HWND window) {
    ButtonSearch search;
    EnumChildWindows(window, CollectButton, reinterpret_cast<LPARAM>(&search));
    return search.buttons;
}

}  // namespace

namespace {

BOOL CALLBACK FindOtherControl(HWND child, LPARAM context) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    if (lstrcmpiW(className, L"Static") != 0 && lstrcmpiW(className, L"Button") != 0) {
        *reinterpret_cast<bool*>(context) = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool IsQuestionBox(HWND window) {
    bool other = false;
    EnumChildWindows(window, FindOtherControl, reinterpret_cast<LPARAM>(&other));
    // A box without a visible push button offers nothing to press, so it does not count as a
    // question.
    return !other && !Buttons(window).empty();
}

std::vector<std::wstring> ButtonTexts(HWND window) {
    std::vector<std::wstring> texts;
    for (HWND button : Buttons(window)) {
        std::wstring text = ChildText(button);
        // A button that did not answer in time has an empty text as well, so this list can be
        // shorter than that of Buttons.
        if (!text.empty()) {
            texts.push_back(text);
        }
    }
    return texts;
}

bool PressButton(HWND window, const std::wstring& text) {
    for (HWND button : Buttons(window)) {
        // Both this and ButtonTexts go through ChildText, so a text taken from that list matches
        // here. The first match wins.
        if (lstrcmpiW(ChildText(button).c_str(), text.c_str()) == 0) {
            // What a click sends; posted, so that the tool never waits on the program.
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            // Tells that a button matched, not that the dialog has acted on the command yet.
            return true;
        }
    }
    return false;
}
