/*
 * Posts a reset message once per pending request, gated by an atomic flag.
 */
#include "ResetRequest.h"

void RequestReset(ResetRequest* request) {
    if (request->pending.exchange(1) == 0 && request->window != nullptr) {
        PostMessageW(request->window, request->message, 0, 0);
    }
}

void ClearResetRequest(ResetRequest* request) {
    request->pending.store(0);
}
