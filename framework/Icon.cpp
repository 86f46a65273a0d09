/*
 * Keeps at most one icon handle, with null as the mark that there is nothing to destroy.
 */
#include "Icon.h"

#include "PlatformUtil.h"

// The module is copied once, so PlatformUtil must hold it before an Icon is built.
Icon::Icon() : iconHandle(nullptr), moduleHandle(PlatformUtil::Instance()->moduleHandle) {}

Icon::~Icon() {
    if (iconHandle != nullptr) {
        DestroyIcon(iconHandle);
    }
}

void Icon::LoadFromResource(int resourceId) {
    if (iconHandle != nullptr) {
        DestroyIcon(iconHandle);
    }
    iconHandle = static_cast<HICON>(LoadImageW(moduleHandle, MAKEINTRESOURCEW(resourceId),
                                               IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

HICON Icon::GetIconHandle() {
    return iconHandle;
}
