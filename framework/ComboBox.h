#pragma once

#include "Component.h"

// A combo box. Its top-level window finds it through the control's "Zel" property and calls
// OnSelectionAccept for CBN_SELENDOK.
class ComboBox : public Component {
public:
    virtual void OnSelectionAccept() {}
};
