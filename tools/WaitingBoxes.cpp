/*
 * Remembers which dialogs of a process wait for an answer, and turns changes into lines for the
 * user. Look compares the open dialogs with those it knows, drops the closed ones and sorts each
 * new one into waiting or notices. TakeAnswer searches waiting only, so a box can be answered once
 * Look has found it, and it stays listed until a later Look finds it gone. New boxes go to the end
 * of waiting, so its front is the oldest.
 */
#include "WaitingBoxes.h"

#include <cstdio>

#include "ProgramWindows.h"

namespace {

bool Contains(const std::vector<HWND>& windows, HWND window) {
    for (HWND seen : windows) {
        if (seen == window) {
            return true;
        }
    }
    return false;
}

// "Yes" and "No" give "[Yes] [No]".
std::wstring Listed(const std::vector<std::wstring>& buttons) {
    std::wstring text;
    for (const std::wstring& button : buttons) {
        text += (text.empty() ? L"[" : L" [") + button + L"]";
    }
    return text;
}

std::wstring FromUtf8(const std::string& utf8) {
    // With -1 the length counts the terminating zero: "ab" gives 3, cut to 2 below. So 1 means an
    // empty text and 0 a failed conversion.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (length <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace

WaitingBoxes::WaitingBoxes(DWORD processId, const std::wstring& mainTitle)
    : processId(processId), mainTitle(mainTitle) {}

std::vector<std::wstring> WaitingBoxes::Look(HWND mainWindow) {
    std::vector<std::wstring> said;
    std::vector<HWND> open;
    for (HWND window : OtherProgramWindows(processId, mainWindow)) {
        if (IsDialogWindow(window)) {
            open.push_back(window);
        }
    }
    // The index moves only past a box that stays, since erasing shifts the next one into its
    // place.
    for (size_t i = 0; i < waiting.size();) {
        if (Contains(open, waiting[i].window)) {
            ++i;
            continue;
        }
        said.push_back(L"the box \"" + waiting[i].title + L"\" has closed");
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (HWND window : open) {
        // A window is judged once, so later calls do not ask it for its texts again.
        bool known = Contains(notices, window);
        for (const Box& box : waiting) {
            known = known || box.window == window;
        }
        if (known) {
            continue;
        }
        std::wstring title = TitleOf(window);
        std::vector<std::wstring> buttons = ButtonTexts(window);
        // Under the main window's title, one button makes a notice, while two or more make a
        // question.
        if ((title == mainTitle && buttons.size() <= 1) || !IsQuestionBox(window)) {
            notices.push_back(window);
            continue;
        }
        std::wstring text = WindowText(window);
        said.push_back(L"a box waits for an answer: \"" + title + L"\"" +
                       (text.empty() ? L"" : L": " + text) + L" " + Listed(buttons));
        // The time counts from this first sighting, not from when the box opened.
        waiting.push_back({window, title, GetTickCount64()});
    }
    return said;
}

std::vector<std::wstring> WaitingBoxes::TakeAnswer(const std::wstring& path) {
    std::vector<std::wstring> said;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return said;
    }
    char bytes[1024] = {};
    size_t length = std::fread(bytes, 1, sizeof(bytes) - 1, file);
    std::fclose(file);
    // Deleted before it is parsed, so that a malformed answer is not read again on the next call.
    DeleteFileW(path.c_str());
    std::wstring answer = FromUtf8(std::string(bytes, length));
    // A line end left on the button's text would keep it from matching.
    while (!answer.empty() && (answer.back() == L'\n' || answer.back() == L'\r')) {
        answer.pop_back();
    }
    size_t tab = answer.find(L'\t');
    if (tab == std::wstring::npos) {
        return said;
    }
    std::wstring title = answer.substr(0, tab);
    std::wstring button = answer.substr(tab + 1);
    for (const Box& box : waiting) {
        // When boxes share a title, the next is tried if this one lacks the button.
        if (box.title == title && PressButton(box.window, button)) {
            said.push_back(L"pressed \"" + button + L"\" in the box \"" + title + L"\"");
            return said;
        }
    }
    said.push_back(L"the box \"" + title + L"\" has no button \"" + button + L"\"");
    return said;
}

std::wstring WaitingBoxes::OldestTitle() const {
    return waiting.empty() ? std::wstring() : waiting.front().title;
}

double WaitingBoxes::OldestSeconds() const {
    // Milliseconds to seconds: 1500 gives 1.5.
    return waiting.empty() ? 0 : (GetTickCount64() - waiting.front().since) / 1000.0;
}
