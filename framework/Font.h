#pragma once

#include <windows.h>

#include "Object.h"

// One GDI font. Components borrow fonts; a Font deletes its handle only when it owns it.
class Font : public Object {
public:
    Font(HFONT fontHandle, bool ownsHandle);
    ~Font() override;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    virtual HFONT GetFontHandle();

    // The shared font every component starts with: the stock default GUI font, which it never
    // deletes. Made on first use; the process entry deletes it at shutdown.
    static Font* DefaultFont();

private:
    HFONT fontHandle;
    bool ownsHandle;

    static Font* defaultFont;
};
