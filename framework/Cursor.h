#pragma once

#include <windows.h>

#include "Object.h"

// One cursor handle, borrowed: a system cursor or a resource cursor that lives as long as its
// module, so the object releases nothing.
class Cursor : public Object {
public:
    explicit Cursor(HCURSOR cursorHandle) : cursorHandle(cursorHandle) {}
    HCURSOR GetCursorHandle() { return cursorHandle; }

private:
    HCURSOR cursorHandle;
};
