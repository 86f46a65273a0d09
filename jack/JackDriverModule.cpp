// The exports through which COM creates the JACK driver.
#include <new>

#include "JackDriver.h"
#include "asio/driver/DriverClassFactory.h"
#include "platform/ProductNames.h"

namespace {

DriverBackend* CreateJackDriver() { return new (std::nothrow) JackDriver(); }

DriverClassFactory factory(kJackDriverClassId, CreateJackDriver);

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    return factory.GetClassObject(classId, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return factory.CanUnloadNow(); }
