// The exports through which COM creates the system-audio driver.
#include "SystemAudioModule.h"

#include <new>

#include "SystemAudioDriver.h"
#include "SystemAudioIds.h"
#include "asio/driver/DriverClassFactory.h"

LONG systemAudioDrivers = 0;

namespace {

IUnknown* CreateSystemAudioDriver() { return new (std::nothrow) SystemAudioDriver(); }

DriverClassFactory factory(kSystemAudioClassId, CreateSystemAudioDriver);

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    return factory.GetClassObject(classId, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return factory.CanUnloadNow(systemAudioDrivers);
}
