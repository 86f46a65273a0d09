#pragma once
// Saves what a window shows, frame included, as a 24-bit BMP file.

#include <windows.h>

#include <string>
#include <vector>

// Copies the window's rectangle from the screen; when that fails, asks the window to paint
// itself (PrintWindow). Answers false with a reason when no picture could be taken or written.
bool SaveWindowScreenshot(HWND window, const std::wstring& path, std::wstring* error);

// The same of the screen's area that holds the window and the windows open over it (notices,
// dialogs), as a user sees them.
bool SaveWindowScreenshot(HWND window, const std::vector<HWND>& over, const std::wstring& path,
                          std::wstring* error);
