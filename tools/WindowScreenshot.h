#pragma once
// Saves what a window shows, frame included, as a 24-bit BMP file.

#include <windows.h>

#include <string>

// Copies the window's rectangle from the screen; when that fails, asks the window to paint
// itself (PrintWindow). Answers false with a reason when no picture could be taken or written.
bool SaveWindowScreenshot(HWND window, const std::wstring& path, std::wstring* error);
