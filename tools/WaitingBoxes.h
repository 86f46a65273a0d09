#pragma once
// The boxes of the program that wait for the user's answer: message boxes and other dialogs of
// texts and buttons only, of its process, other than its main window, before the window shows or
// after. The program's own notices (a box titled like the main window, with one button), printed
// through the notice log, and settings dialogs (with sliders, fields...), which the user opened
// and a close closes, are not among them. The run tool only looks at the boxes and presses the
// button the user chose; it never answers one on the user's behalf.

#include <windows.h>

#include <string>
#include <vector>

class WaitingBoxes {
public:
    WaitingBoxes(DWORD processId, const std::wstring& mainTitle);

    // Finds the boxes that came and went since the last call. Answers what to tell the user:
    // for each new box a line with its title, text and buttons, and a line for each answered one.
    std::vector<std::wstring> Look(HWND mainWindow);

    // Presses the button an answer names: a file holding, in UTF-8, the box's title, a tab and
    // the button's text. The file is taken (deleted) when read. Answers what to tell the user.
    std::vector<std::wstring> TakeAnswer(const std::wstring& path);

    bool AnyWaiting() const { return !waiting.empty(); }
    // The box that has waited longest, and for how many seconds.
    std::wstring OldestTitle() const;
    double OldestSeconds() const;

private:
    struct Box {
        HWND window;
        std::wstring title;
        ULONGLONG since;
    };

    DWORD processId;
    std::wstring mainTitle;
    std::vector<Box> waiting;
    std::vector<HWND> notices;  // the program's own notices, seen and left alone
};
