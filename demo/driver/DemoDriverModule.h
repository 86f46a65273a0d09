#pragma once
// What the DLL as a whole keeps: the count of live drivers that DllCanUnloadNow answers from.

#include <windows.h>

extern LONG demoDriverObjects;
