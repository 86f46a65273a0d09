#include "PluginGate.h"

#include <windows.h>

bool GateCloseAndDrain(PluginGate* gate, bool (*giveUp)()) {
    gate->stopping.store(1, std::memory_order_seq_cst);
    while (gate->inside.load(std::memory_order_seq_cst) != 0) {
        if (giveUp != nullptr && giveUp()) {
            return false;
        }
        // Peeking handles every message sent to this thread; the filter leaves posted ones alone.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (gate->inside.load(std::memory_order_seq_cst) == 0) {
            break;
        }
        // The block path cannot signal an event, so the wait polls; a sent message ends it early.
        MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_SENDMESSAGE, 0);
    }
    return true;
}
