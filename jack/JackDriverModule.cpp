// The class factory through which COM creates the JACK driver (the DLL's exports are
// DriverClassFactory's).
#include <new>

#include "JackDriver.h"
#include "asio/driver/DriverClassFactory.h"
#include "platform/ProductNames.h"

namespace {

DriverBackend* CreateJackDriver() { return new (std::nothrow) JackDriver(); }

DriverClassFactory factory(kJackDriverClassId, CreateJackDriver);

}  // namespace

DriverClassFactory& DriverModuleFactory() { return factory; }
