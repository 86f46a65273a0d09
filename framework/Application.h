#pragma once

#include "Object.h"
#include "String.h"

// The base of a program's application object. The framework's WinMain prepares the process,
// creates the one application object through CreateApplication, runs its Main on the main
// thread and returns Main's result as the exit code.
class Application : public Object {
public:
    // arguments: the command line split into Strings, entry 0 the program itself; an entry may
    // be null. Borrowed for the length of the call.
    virtual int Main(String** arguments, int argumentCount) = 0;
};

// Defined once by every program that links the framework's WinMain: returns a new application
// object (with new), which the entry deletes after Main returns. For example:
//     Application* CreateApplication() { return new MyApp(); }
Application* CreateApplication();
