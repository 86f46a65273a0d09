#include "Font.h"

Font* Font::defaultFont = nullptr;

Font::Font(HFONT fontHandle, bool ownsHandle) : fontHandle(fontHandle), ownsHandle(ownsHandle) {}

Font::~Font() {
    if (ownsHandle) {
        DeleteObject(fontHandle);
    }
    // A later DefaultFont() then builds a fresh object instead of reaching a deleted one.
    if (defaultFont == this) {
        defaultFont = nullptr;
    }
}

HFONT Font::GetFontHandle() {
    return fontHandle;
}

Font* Font::DefaultFont() {
    if (defaultFont == nullptr) {
        defaultFont = new Font(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), false);
    }
    return defaultFont;
}
