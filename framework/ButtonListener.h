#pragma once

#include "Object.h"

class Button;

// Told of presses by the buttons it is set on; one listener may serve several buttons and tells
// them apart by the pointer it receives.
class ButtonListener : public Object {
public:
    ~ButtonListener() override {}
    // Called on the GUI thread, inside the parent window's message handling.
    virtual void OnButtonPressed(Button* button) { (void)button; }
};
