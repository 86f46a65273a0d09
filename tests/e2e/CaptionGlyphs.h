#pragma once
// What the caption buttons of a window show in its screenshot (a 24-bit BMP file, as
// SaveWindowScreenshot writes it), read from the pixels alone. The buttons are found by their
// raised edges in the system's colours; a button's glyph is its dark pixels.

#include <windows.h>

#include <string>
#include <vector>

enum CaptionGlyph {
    GlyphNone,   // no dark pixels (a disabled button draws its glyph in light greys)
    GlyphBar,    // a short bar in the lower half: minimise
    GlyphCross,  // a square cross, the same mirrored: close
    GlyphOther   // anything else, such as a letter drawn in a text font
};

struct CaptionButtons {
    bool read;                          // false: no picture in the file
    std::vector<CaptionGlyph> glyphs;   // left to right
};

// captionBottom: the first row below the caption, in the picture's coordinates (the window's top
// edge is row 0); buttons are looked for above it.
CaptionButtons ReadCaptionButtons(const std::wstring& bitmapPath, int captionBottom);

// For a failure message.
const char* CaptionGlyphName(CaptionGlyph glyph);
