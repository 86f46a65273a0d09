#pragma once

#include "Component.h"

// A list box. Its top-level window finds it through the control's "Zel" property and calls
// OnSelectionChange for LBN_SELCHANGE.
class ListBox : public Component {
public:
    virtual void OnSelectionChange() {}
};
