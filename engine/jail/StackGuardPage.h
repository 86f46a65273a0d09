#pragma once
// A stack overflow uses up the thread's guard page: the system commits the stack page by page
// through it, and once it reaches the end of the reserve it raises the overflow without setting a
// new one. A thread that runs on after the guard caught the overflow would then meet its next
// overflow with no guard page at all, and the process would end without a word. So the guard
// page is set again, the way the C runtime's _resetstkoflw does it: on the lowest committed page
// of the stack, or higher where that lies too close to the end of the reserve to leave room for
// the next overflow's handling.

// Thread: the one whose stack overflowed, after the guard has unwound it (well above the
// overflow). Real time: no (system calls; only ever after an overflow). Answers whether the
// stack has a guard page again.
bool RestoreStackGuardPage();
