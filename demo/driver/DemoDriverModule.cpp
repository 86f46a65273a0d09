// The exports through which COM creates the demo driver.
#include "DemoDriverModule.h"

#include "DemoClassFactory.h"
#include "DemoDriverIds.h"

LONG demoDriverObjects = 0;
LONG demoDriverLocks = 0;

namespace {

DemoClassFactory factory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualCLSID(classId, kDemoDriverClassId)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return demoDriverObjects == 0 && demoDriverLocks == 0 ? S_OK : S_FALSE;
}
