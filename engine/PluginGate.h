#pragma once
// Who may call the plug-in from a block while the GUI thread stops the driver. A plug-in may send
// messages to its parent window from inside ModifySamples; if the GUI thread then sat inside the
// driver's stop or disposeBuffers, both threads would wait for each other. So the GUI thread
// closes the gate first: blocks that begin afterwards write silence without calling the
// plug-in, and the GUI thread waits, answering sent messages, only while a block that began
// before is still inside the plug-in. No lock: each side stores its own flag and then loads the
// other's, which needs sequentially consistent atomics, so that at least one side sees the other.

#include <atomic>

struct PluginGate {
    std::atomic<int> stopping;  // written by the GUI thread
    std::atomic<int> inside;    // written by the thread that runs the block
};

// Thread: driver, once per block. Real time: yes (no lock, no allocation, no system call).
// Marks the block as inside the plug-in and answers true, or, when the gate is closed, answers
// false with no mark. After true, GateLeave once the plug-in has returned.
inline bool GateEnter(PluginGate* gate) {
    gate->inside.store(1, std::memory_order_seq_cst);
    if (gate->stopping.load(std::memory_order_seq_cst) != 0) {
        gate->inside.store(0, std::memory_order_seq_cst);
        return false;
    }
    return true;
}

// Thread: driver. Real time: yes (no lock, no allocation, no system call).
inline void GateLeave(PluginGate* gate) {
    gate->inside.store(0, std::memory_order_seq_cst);
}

// Thread: the one that stops the driver, just before: the GUI thread, or at close a thread of
// the close's own while the GUI thread answers the messages sent to it. Real time: no. Closes the
// gate, then waits while a block is inside the plug-in, answering the messages other threads
// send to this thread meanwhile. Never waits for a block that has not begun. Posted messages
// stay queued. Gives up as soon as giveUp (if any) answers true: answers false then, with the
// block still inside.
bool GateCloseAndDrain(PluginGate* gate, bool (*giveUp)() = nullptr);

// Thread: GUI, while the driver is not streaming (before it starts again). Real time: no.
inline void GateOpen(PluginGate* gate) {
    gate->stopping.store(0, std::memory_order_seq_cst);
}
