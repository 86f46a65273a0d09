// The class factory through which COM creates the demo driver (the DLL's exports are
// DriverClassFactory's).
#include <new>

#include "DemoDriver.h"
#include "platform/ProductNames.h"
#include "asio/driver/DriverClassFactory.h"

namespace {

// Gives null when memory runs out instead of throwing an exception.
DriverBackend* CreateDemoDriver() { return new (std::nothrow) DemoDriver(); }

// Constructed when the DLL loads and shared by both exports, so the unload answer comes from the
// same object that serves class requests.
DriverClassFactory factory(kDemoDriverClassId, CreateDemoDriver);

}  // namespace

DriverClassFactory& DriverModuleFactory() { return factory; }
