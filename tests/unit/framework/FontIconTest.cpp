/*
 * Checks which GDI handles Font and Icon own and which they only use. The Font cases compare the
 * shared default font with the stock GUI font and ask GetObjectType whether a handle outlived its
 * Font. The Icon cases load resource 101, expect null for a resource that is absent, and load
 * twice into one object. The shared font and the module handle are process-wide state, so the
 * cases that disturb them leave both usable again.
 */
#include <windows.h>

#include <doctest/doctest.h>

#include "framework/Component.h"
#include "framework/Font.h"
#include "tests/support/FrameworkTestSetup.h"
#include "framework/Icon.h"

TEST_CASE("Font: two components share the default font over the stock object") {
    PrepareFramework();
    Component first;
    Component second;
    CHECK(first.GetFont() == second.GetFont());
    CHECK(first.GetFont() == Font::DefaultFont());
    CHECK(first.GetFont()->GetFontHandle() == GetStockObject(DEFAULT_GUI_FONT));
}

TEST_CASE("Font: deleting the shared font leaves the stock font usable") {
    HGDIOBJ stock = GetStockObject(DEFAULT_GUI_FONT);
    delete Font::DefaultFont();
    CHECK(GetObjectType(stock) == OBJ_FONT);
    LOGFONTW description = {};
    CHECK(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(description), &description) ==
          sizeof(description));
    // A component made afterwards gets a new shared font over the same stock object.
    Component later;
    CHECK(later.GetFont()->GetFontHandle() == stock);
}

TEST_CASE("Font: an owned font is deleted with its object, a borrowed one is not") {
    LOGFONTW description = {};
    description.lfHeight = -12;
    lstrcpyW(description.lfFaceName, L"Tahoma");

    HFONT owned = CreateFontIndirectW(&description);
    REQUIRE(GetObjectType(owned) == OBJ_FONT);
    Font* ownedFont = new Font(owned, true);
    CHECK(ownedFont->GetFontHandle() == owned);
    delete ownedFont;
    // GetObjectType returns 0 for a handle that no longer names a GDI object, so this shows that
    // the owning Font deleted it.
    CHECK(GetObjectType(owned) == 0);

    HFONT borrowed = CreateFontIndirectW(&description);
    REQUIRE(GetObjectType(borrowed) == OBJ_FONT);
    delete new Font(borrowed, false);
    CHECK(GetObjectType(borrowed) == OBJ_FONT);
    DeleteObject(borrowed);
}

TEST_CASE("Icon: loaded from the module's resources at the default size") {
    PrepareFramework();
    {
        Icon unloaded;
        CHECK(unloaded.GetIconHandle() == nullptr);
    }

    Icon icon;
    icon.LoadFromResource(101);
    HICON handle = icon.GetIconHandle();
    REQUIRE(handle != nullptr);
    ICONINFO info = {};
    REQUIRE(GetIconInfo(handle, &info));
    BITMAP colour = {};
    // A monochrome icon has no colour bitmap, so its mask is measured. That mask is twice the
    // icon's height, but its width is the icon's own.
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(colour), &colour);
    CHECK(colour.bmWidth == GetSystemMetrics(SM_CXICON));
    if (info.hbmColor != nullptr) {
        // GetIconInfo makes new bitmaps for the caller, which must delete them.
        DeleteObject(info.hbmColor);
    }
    DeleteObject(info.hbmMask);

    Icon missing;
    missing.LoadFromResource(102);
    CHECK(missing.GetIconHandle() == nullptr);

    // Loading again releases the first handle; the object still holds a working icon.
    icon.LoadFromResource(101);
    CHECK(icon.GetIconHandle() != nullptr);
    ICONINFO again = {};
    CHECK(GetIconInfo(icon.GetIconHandle(), &again));
    if (again.hbmColor != nullptr) {
        DeleteObject(again.hbmColor);
    }
    DeleteObject(again.hbmMask);
}

TEST_CASE("Icon: the icon of a module without that resource is null") {
    // Resources come from the module recorded in PlatformUtil at construction; kernel32 has no
    // icon 101.
    PlatformUtil* platform = PlatformUtil::Instance();
    HINSTANCE saved = platform->moduleHandle;
    platform->moduleHandle = GetModuleHandleW(L"kernel32.dll");
    Icon foreign;
    // Restored before the load, so the null below depends on the module captured by the
    // constructor.
    platform->moduleHandle = saved;
    foreign.LoadFromResource(101);
    CHECK(foreign.GetIconHandle() == nullptr);
}
