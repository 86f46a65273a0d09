// The class factory through which COM creates the system-audio driver (the DLL's exports are
// DriverClassFactory's).
#include <new>

#include "SystemAudioDriver.h"
#include "platform/ProductNames.h"
#include "asio/driver/DriverClassFactory.h"

namespace {

// A failed allocation of the driver object gives null here, rather than an exception that could
// cross the COM boundary.
DriverBackend* CreateSystemAudioDriver() { return new (std::nothrow) SystemAudioDriver(); }

// Both exports use this one instance, so the unload answer comes from the factory that serves
// class requests.
DriverClassFactory factory(kSystemAudioClassId, CreateSystemAudioDriver);

}  // namespace

DriverClassFactory& DriverModuleFactory() { return factory; }
