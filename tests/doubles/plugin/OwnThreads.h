#pragma once
// Threads of the test plug-in's own that crash where the host's view of them is hardest: inside
// the C runtime, on a thread the runtime started; and on a thread the host never saw created,
// after the plug-in set an unhandled-exception filter of its own.

// Thread: the host's window thread, in Init.
void StartOwnThreads();
