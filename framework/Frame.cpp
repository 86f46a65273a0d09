#include "Frame.h"

Frame::Frame() {
    SetText(String("Zel Frame"));
    SetStyle(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    // A failed creation leaves the frame without a native window; callers see a null handle.
    Create();
}
