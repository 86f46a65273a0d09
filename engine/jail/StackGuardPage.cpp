#include "StackGuardPage.h"

#include <windows.h>

namespace {

// Room left below the guard page for the system's handling of the next overflow: what it had
// the first time on a stack of the system's making.
const DWORD kPagesBelowGuard = 3;

NT_TIB* ThreadBlock() {
    NT_TIB* tib;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

}  // namespace

bool RestoreStackGuardPage() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const ULONG_PTR page = system.dwPageSize;
    NT_TIB* tib = ThreadBlock();
    const ULONG_PTR here = reinterpret_cast<ULONG_PTR>(&system) & ~(page - 1);
    ULONG_PTR lowest = reinterpret_cast<ULONG_PTR>(tib->StackLimit) & ~(page - 1);
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(lowest), &region, sizeof(region)) == 0) {
        return false;
    }
    const ULONG_PTR floor =
        reinterpret_cast<ULONG_PTR>(region.AllocationBase) + kPagesBelowGuard * page;
    ULONG_PTR guard = lowest < floor ? floor : lowest;
    // The guard must lie below this frame, with a page between.
    if (guard + 2 * page > here) {
        return false;
    }
    if (VirtualQuery(reinterpret_cast<void*>(guard), &region, sizeof(region)) == 0) {
        return false;
    }
    if ((region.Protect & PAGE_GUARD) != 0) {
        return true;
    }
    // Pages below the new guard go back to reserved, as they were before the stack grew into
    // them, so that the next overflow reaches the guard before any of them.
    if (guard > lowest &&
        !VirtualFree(reinterpret_cast<void*>(lowest), guard - lowest, MEM_DECOMMIT)) {
        return false;
    }
    DWORD old = 0;
    if (region.State != MEM_COMMIT &&
        VirtualAlloc(reinterpret_cast<void*>(guard), page, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return false;
    }
    if (!VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &old)) {
        return false;
    }
    tib->StackLimit = reinterpret_cast<void*>(guard + page);
    return true;
}
