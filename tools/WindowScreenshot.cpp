/*
 * Copies a screen rectangle into a memory bitmap again and again until the picture stops changing,
 * then writes it out as a BMP file. The public calls meet in the longer overload, which works out
 * the rectangle, forces a repaint, and owns the device contexts and bitmap that the helpers
 * borrow. The helpers copy the pixels, read them back for comparison and write the file; failures
 * travel up as false, and only the longer overload turns them into an error text.
 */
#include "WindowScreenshot.h"

#include <cstdio>
#include <vector>

namespace {

bool WriteBitmapFile(HDC dc, HBITMAP bitmap, int width, int height, const std::wstring& path) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as BMP files store rows
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16,
    // while a width of 4 stays at 12.
    const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    info.biSizeImage = rowBytes * height;
    std::vector<unsigned char> pixels(info.biSizeImage);
    if (GetDIBits(dc, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) != height) {
        return false;
    }
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + info.biSizeImage;
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) {
        return false;
    }
    bool ok = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
              std::fwrite(&info, sizeof(info), 1, out) == 1 &&
              std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    // Closing comes first so that the file is closed even after a failed write; a failure while
    // flushing also counts.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

namespace {

// Copies the window's rectangle from the screen into bitmap; when that fails, asks the window to
// paint itself into it (PrintWindow).
bool CopyWindowPixels(HWND window, HDC screen, HDC memory, const RECT& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY)) {
        return true;
    }
    return PrintWindow(window, memory, 0) != 0;
}

// Reads the bitmap at 32 bits per pixel, so rows need no padding; the result serves only to
// compare one copy with the next.
std::vector<unsigned char> PixelsOf(HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    GetDIBits(dc, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
    return pixels;
}

}  // namespace

bool SaveWindowScreenshot(HWND window, const std::wstring& path, std::wstring* error) {
    return SaveWindowScreenshot(window, std::vector<HWND>(), path, error);
}

bool SaveWindowScreenshot(HWND window, const std::vector<HWND>& over, const std::wstring& path,
                          std::wstring* error) {
    RECT rect;
    if (!GetWindowRect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top) {
        *error = L"the window has no area";
        return false;
    }
    // Grows the rectangle to cover each window: 100 to 500 joined with 450 to 700 spans 100 to
    // 700. A window whose rectangle can't be read is left out.
    for (HWND other : over) {
        RECT otherRect;
        if (GetWindowRect(other, &otherRect)) {
            UnionRect(&rect, &rect, &otherRect);
        }
    }
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // The window and its children paint now; the display may still be catching up with another
    // process's drawing, so the picture is taken once two copies in a row agree.
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    for (HWND other : over) {
        RedrawWindow(other, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    bool taken = false;
    std::vector<unsigned char> last;
    // The first copy never matches, because last is still empty. With 39 pauses of 25 ms, a
    // picture that keeps changing is waited on for about a second, then its final copy is used.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (attempt > 0) {
            Sleep(25);
        }
        taken = CopyWindowPixels(window, screen, memory, rect);
        if (!taken) {
            break;
        }
        std::vector<unsigned char> pixels = PixelsOf(memory, bitmap, width, height);
        if (pixels == last) {
            break;
        }
        last.swap(pixels);
    }
    // A bitmap still selected into a device context can't be deleted, so the old one goes back
    // first.
    SelectObject(memory, previous);
    bool written = taken && WriteBitmapFile(memory, bitmap, width, height, path);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!taken) {
        *error = L"could not copy the window's pixels";
    } else if (!written) {
        *error = L"could not write " + path;
    }
    return written;
}
