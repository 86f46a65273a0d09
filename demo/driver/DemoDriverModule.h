#pragma once
// What the DLL as a whole keeps: the count of live objects and server locks that
// DllCanUnloadNow answers from.

#include <windows.h>

extern LONG demoDriverObjects;
extern LONG demoDriverLocks;
