#pragma once

#include "Component.h"

// A slider. Its top-level window finds it through the control's "Zel" property and calls
// OnSliderMove for each step or drag of the thumb (WM_HSCROLL, WM_VSCROLL).
class TrackBar : public Component {
public:
    virtual void OnSliderMove() {}
};
