/*
 * Reads a screenshot from disk into a pixel grid, finds the raised buttons above a given row and
 * names the dark shape in each. ReadCaptionButtons drives the path: ReadPicture fills a Picture,
 * FindButtons returns rectangles in it, and ClassifyGlyph judges each one. Edge colours are
 * fetched from the system at the time of the search, so the screenshot must have been drawn with
 * the same colours.
 */
#include "CaptionGlyphs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;  // top row first

    // Outside the picture this gives CLR_INVALID, which no RGB value equals, so neighbour tests
    // and edge walks need no bounds checks of their own.
    COLORREF At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return CLR_INVALID;
        }
        return pixels[static_cast<size_t>(y) * width + x];
    }
};

// The picture is usable only when this returns true: after a short read it already has its size,
// but its pixels are all zero.
bool ReadPicture(const std::wstring& path, Picture* picture) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return false;
    }
    BITMAPFILEHEADER header = {};
    BITMAPINFOHEADER info = {};
    bool ok = std::fread(&header, sizeof(header), 1, file) == 1 &&
              std::fread(&info, sizeof(info), 1, file) == 1 && header.bfType == 0x4D42 &&
              info.biBitCount == 24 && info.biCompression == BI_RGB && info.biWidth > 0 &&
              info.biWidth < 10000 && info.biHeight != 0 && std::abs(info.biHeight) < 10000;
    if (ok) {
        const int width = info.biWidth;
        const int height = std::abs(info.biHeight);
        // Rows in the file are padded to a multiple of four bytes: a width of 5 needs 15 bytes and
        // takes (15 + 3) & ~3 = 16.
        const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
        std::vector<unsigned char> rows(rowBytes * height);
        ok = std::fseek(file, static_cast<long>(header.bfOffBits), SEEK_SET) == 0 &&
             std::fread(rows.data(), 1, rows.size(), file) == rows.size();
        picture->width = width;
        picture->height = height;
        picture->pixels.assign(static_cast<size_t>(width) * height, 0);
        for (int y = 0; ok && y < height; ++y) {
            // Positive heights store the bottom row first.
            const unsigned char* row = &rows[(info.biHeight > 0 ? height - 1 - y : y) * rowBytes];
            for (int x = 0; x < width; ++x) {
                // The file stores each pixel as blue, green, red.
                picture->pixels[static_cast<size_t>(y) * width + x] =
                    RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
            }
        }
    }
    std::fclose(file);
    return ok;
}

// Weighted brightness below about half counts as dark: a grey of 127 does, 128 does not.
bool Dark(COLORREF colour) {
    return colour != CLR_INVALID &&
           GetRValue(colour) * 30 + GetGValue(colour) * 59 + GetBValue(colour) * 11 < 128 * 100;
}

// A raised button's outer top and left edges are drawn in the 3D light colour, its inner ones in
// the highlight colour; its outer bottom and right edges in the dark shadow colour.
std::vector<RECT> FindButtons(const Picture& picture, int captionBottom) {
    const COLORREF light = GetSysColor(COLOR_3DLIGHT);
    const COLORREF highlight = GetSysColor(COLOR_3DHILIGHT);
    std::vector<RECT> buttons;
    for (int y = 0; y < captionBottom; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Only a top left corner passes: light here, no light to the left or above, and the
            // inner highlight one step diagonally in.
            if (picture.At(x, y) != light || picture.At(x - 1, y) == light ||
                picture.At(x, y - 1) == light || picture.At(x + 1, y + 1) != highlight) {
                continue;
            }
            // Both walks stop on the first pixel that is not light, and the rectangle includes it.
            // With x = 100 and light up to 114, right stops at 115 and button.right is 116.
            int right = x;
            while (picture.At(right, y) == light) {
                ++right;
            }
            int bottom = y;
            while (picture.At(x, bottom) == light) {
                ++bottom;
            }
            // The dark shadow closes the edge; the window's own frame reaches past the caption.
            RECT button = {x, y, right + 1, bottom + 1};
            // The minimum of 8 leaves ClassifyGlyph at least 4 by 4 pixels inside the edges.
            if (button.bottom <= captionBottom && button.right - button.left >= 8 &&
                button.bottom - button.top >= 8) {
                buttons.push_back(button);
            }
        }
    }
    // The scan goes row by row, so a button that starts higher is found earlier, wherever it
    // stands.
    std::sort(buttons.begin(), buttons.end(),
              [](const RECT& a, const RECT& b) { return a.left < b.left; });
    return buttons;
}

CaptionGlyph ClassifyGlyph(const Picture& picture, const RECT& button) {
    // Inside the two edges on each side.
    const RECT inside = {button.left + 2, button.top + 2, button.right - 2, button.bottom - 2};
    // Starts inside out, so the first dark pixel sets all four sides. Unlike in the button's
    // rectangle, right and bottom are inclusive here.
    RECT ink = {inside.right, inside.bottom, inside.left - 1, inside.top - 1};
    int count = 0;
    for (int y = inside.top; y < inside.bottom; ++y) {
        for (int x = inside.left; x < inside.right; ++x) {
            if (Dark(picture.At(x, y))) {
                ++count;
                ink.left = x < ink.left ? x : ink.left;
                ink.top = y < ink.top ? y : ink.top;
                ink.right = x > ink.right ? x : ink.right;
                ink.bottom = y > ink.bottom ? y : ink.bottom;
            }
        }
    }
    if (count == 0) {
        return GlyphNone;
    }
    const int width = ink.right - ink.left + 1;
    const int height = ink.bottom - ink.top + 1;
    // Doubling avoids rounding the middle: for inside rows 6 up to 16, a top of 11 passes (22 >=
    // 22) and 10 does not.
    if (height <= 2 && width >= 4 && ink.top * 2 >= inside.top + inside.bottom) {
        return GlyphBar;
    }
    if (width >= 5 && std::abs(width - height) <= 1) {
        auto inkAt = [&](int x, int y) { return Dark(picture.At(x, y)); };
        bool corners = inkAt(ink.left, ink.top) && inkAt(ink.right, ink.top) &&
                       inkAt(ink.left, ink.bottom) && inkAt(ink.right, ink.bottom);
        const int cx = (ink.left + ink.right) / 2;
        const int cy = (ink.top + ink.bottom) / 2;
        // Ink of even width or height has its centre between pixels: for columns 3 to 10, cx is 6,
        // so 7 is tried too.
        bool centre = inkAt(cx, cy) || inkAt(cx + 1, cy) || inkAt(cx, cy + 1) ||
                      inkAt(cx + 1, cy + 1);
        int mirrored = 0;
        for (int y = ink.top; y <= ink.bottom; ++y) {
            for (int x = ink.left; x <= ink.right; ++x) {
                if (inkAt(x, y) && inkAt(ink.left + ink.right - x, y) &&
                    inkAt(x, ink.top + ink.bottom - y)) {
                    ++mirrored;
                }
            }
        }
        // Four fifths of the ink must have both its mirror images, which tolerates a few stray
        // pixels: of 16 dark pixels, 13 are enough and 12 are not.
        if (corners && centre && mirrored * 10 >= count * 8) {
            return GlyphCross;
        }
    }
    return GlyphOther;
}

}  // namespace

// An empty glyph list with read set means the picture loaded but no button was found.
CaptionButtons ReadCaptionButtons(const std::wstring& bitmapPath, int captionBottom) {
    CaptionButtons result = {false, {}};
    Picture picture;
    if (!ReadPicture(bitmapPath, &picture)) {
        return result;
    }
    result.read = true;
    for (const RECT& button : FindButtons(picture, captionBottom)) {
        result.glyphs.push_back(ClassifyGlyph(picture, button));
    }
    return result;
}

const char* CaptionGlyphName(CaptionGlyph glyph) {
    switch (glyph) {
    case GlyphNone:
        return "none";
    case GlyphBar:
        return "bar";
    case GlyphCross:
        return "cross";
    case GlyphOther:
        return "other";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}
