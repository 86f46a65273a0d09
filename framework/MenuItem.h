#pragma once

#include "Object.h"

// A menu command that a top-level window routes to by its command identifier, found through
// PlatformUtil::FindMenuItem.
class MenuItem : public Object {
public:
    virtual void OnMenuSelect() {}
};
