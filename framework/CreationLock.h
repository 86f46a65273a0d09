#pragma once

#include <windows.h>

// Held while one native window is being created, with the creation hook installed. The process
// entry initialises it before the application runs and deletes it afterwards.
extern CRITICAL_SECTION creationLock;
