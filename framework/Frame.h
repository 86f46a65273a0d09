#pragma once

#include "Window.h"

// A top-level window with a caption, a system menu and a minimise box. Its native window exists,
// still hidden, once the constructor returns (unless creation failed).
class Frame : public Window {
public:
    Frame();
};
