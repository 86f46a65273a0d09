#pragma once

#include <windows.h>

#include "MenuItem.h"
#include "Object.h"
#include "PointerList.h"
#include "String.h"
#include "Timer.h"

// The framework's one process-wide object: the executable's module handle, the window-class
// name generator and the registries of menu items and timers.
//
// Instance takes no lock: the process entry calls it first, before any other thread exists.
class PlatformUtil : public Object {
public:
    // Command identifiers of menu items and timer identifiers start here; the item at position p
    // of its registry has the identifier base + p.
    static const int kFirstMenuItemId = 30001;
    static const int kFirstTimerId = 1001;

    HINSTANCE moduleHandle;

private:
    CRITICAL_SECTION classNameLock;
    int classNameCounter;

public:
    PointerList<MenuItem*>* menuItems;
    PointerList<Timer*>* timers;

    PlatformUtil();
    ~PlatformUtil() override;
    PlatformUtil(const PlatformUtil&) = delete;
    PlatformUtil& operator=(const PlatformUtil&) = delete;

    static PlatformUtil* Instance();

    // "Zel_" and a number from 1000 up, never the same twice; safe from any thread.
    String NextClassName();
    // Null for any identifier that no registered item or timer has.
    MenuItem* FindMenuItem(int commandId);
    Timer* FindTimer(int timerId);

private:
    static PlatformUtil* instance;
};
