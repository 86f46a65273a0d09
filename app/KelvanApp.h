#pragma once

#include "framework/Application.h"

// The program's application object: Main runs the whole program on the GUI thread.
class KelvanApp : public Application {
public:
    ~KelvanApp() override;
    // Ignores its arguments; returns 0 once the window has been closed.
    int Main(String** arguments, int argumentCount) override;
};
