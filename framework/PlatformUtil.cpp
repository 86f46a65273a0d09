#include "PlatformUtil.h"

#include <cwchar>

PlatformUtil* PlatformUtil::instance = nullptr;

PlatformUtil::PlatformUtil() : moduleHandle(nullptr), classNameCounter(0), menuItems(nullptr),
                               timers(nullptr) {
    InitializeCriticalSection(&classNameLock);
    menuItems = new PointerList<MenuItem*>(false);
    timers = new PointerList<Timer*>(false);
}

PlatformUtil::~PlatformUtil() {
    delete menuItems;
    delete timers;
    DeleteCriticalSection(&classNameLock);
    // A later Instance() then builds a fresh object instead of reaching a deleted one.
    if (instance == this) {
        instance = nullptr;
    }
}

PlatformUtil* PlatformUtil::Instance() {
    if (instance == nullptr) {
        instance = new PlatformUtil();
    }
    return instance;
}

String PlatformUtil::NextClassName() {
    wchar_t name[32];
    EnterCriticalSection(&classNameLock);
    int number = classNameCounter + 1000;
    ++classNameCounter;
    _snwprintf(name, 32, L"Zel_%d", number);
    name[31] = L'\0';
    LeaveCriticalSection(&classNameLock);
    return String(name);
}

MenuItem* PlatformUtil::FindMenuItem(int commandId) {
    // Tested first so that the subtraction cannot overflow for identifiers far below the base.
    if (commandId < kFirstMenuItemId) {
        return nullptr;
    }
    return menuItems->GetItem(commandId - kFirstMenuItemId);
}

Timer* PlatformUtil::FindTimer(int timerId) {
    if (timerId < kFirstTimerId) {
        return nullptr;
    }
    return timers->GetItem(timerId - kFirstTimerId);
}
