/*
 * Provides the storage for the lock that Component::CreateNativeWindow enters.
 */
#include "CreationLock.h"

CRITICAL_SECTION creationLock;
