#pragma once
// The starting tool's side of DemoStatus.h: creates the status block and its event under a name
// of this process's own, and names the block in this process's environment, so that a host
// started afterwards hands it to the demo driver. One link per process at a time.

#include <string>

#include "demo/driver/DemoStatus.h"

class DemoStatusLink {
public:
    DemoStatusLink();
    ~DemoStatusLink();  // removes the variable from the environment

    bool Create();
    DemoStatusLink(const DemoStatusLink&) = delete;
    DemoStatusLink& operator=(const DemoStatusLink&) = delete;
    // Signalled (auto-reset) whenever the driver changes the block's state.
    HANDLE Changed() const { return changed; }
    // A copy of the block as it is now.
    DemoStatusBlock Read() const;

private:
    HANDLE mapping;
    HANDLE changed;
    DemoStatusBlock* block;
};
