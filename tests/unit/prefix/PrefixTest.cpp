// The Wine prefix that the tests and the run command use: a program that crashes ends with its
// exception code instead of waiting on a crash dialog, and Wine's own fonts are there.
#include <windows.h>

#include <doctest/doctest.h>

#include <string>

#include "tests/support/TestPrograms.h"

namespace {

// The face name the font mapper picks for a request of that face (ASCII, for doctest to print).
std::string FaceFor(const wchar_t* face, BYTE charset) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH, face);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t chosen[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, chosen);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return Narrow(chosen);
}

}  // namespace

TEST_CASE("a program that crashes ends with its exception code, and no dialog waits") {
    // A crash dialog would keep the program alive until the deadline, which gives -1.
    int code = RunProgram(TestBinaryDirectory() + L"\\crashing_program.exe", {}, 60000);
    CHECK(static_cast<DWORD>(code) == EXCEPTION_ACCESS_VIOLATION);
}

TEST_CASE("Wine's own fonts are in the prefix: Marlett for the caption buttons, Tahoma") {
    CHECK(FaceFor(L"Marlett", SYMBOL_CHARSET) == "Marlett");
    CHECK(FaceFor(L"Tahoma", DEFAULT_CHARSET) == "Tahoma");
}
