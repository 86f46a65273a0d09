#pragma once

#include <windows.h>

#include <commctrl.h>

#include "framework/CreationLock.h"
#include "framework/PlatformUtil.h"

// Test programs have their own main, so they prepare the process state that the framework's
// WinMain would: the module handle, the common controls and the creation lock.
inline void PrepareFramework() {
    static bool prepared = false;
    PlatformUtil::Instance()->moduleHandle = GetModuleHandleW(nullptr);
    if (!prepared) {
        INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        InitializeCriticalSection(&creationLock);
        prepared = true;
    }
}
