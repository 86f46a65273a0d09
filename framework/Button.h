#pragma once

#include "ButtonListener.h"
#include "Component.h"

// A push button over the system "BUTTON" class, always a child window. Its parent window calls
// FirePress for every click (BN_CLICKED); the button passes it on to its one listener.
class Button : public Component {
public:
    Button();
    ~Button() override;

    // Creates the native button as a child of the parent handle; false without one.
    bool Create() override;

    // Replaces any earlier listener; null removes it. The listener is borrowed.
    virtual void SetListener(ButtonListener* listener);
    virtual ButtonListener* GetListener();
    // Tells the listener, if any, that this button was pressed.
    virtual void FirePress();

private:
    ButtonListener* listener;
};
