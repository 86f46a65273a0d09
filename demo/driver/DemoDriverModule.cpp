// The exports through which COM creates the demo driver.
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

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    return factory.GetClassObject(classId, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return factory.CanUnloadNow(); }
