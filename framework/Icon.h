#pragma once

#include <windows.h>

#include "Object.h"

// One icon loaded from the resources of the executable's module; destroyed with the object.
class Icon : public Object {
public:
    Icon();
    ~Icon() override;
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;

    // Loads at the system's default icon size, not shared, so that this object may destroy it.
    // A failed load leaves the handle null. A handle loaded earlier is destroyed first.
    void LoadFromResource(int resourceId);
    HICON GetIconHandle();

private:
    HICON iconHandle;
    HINSTANCE moduleHandle;
};
