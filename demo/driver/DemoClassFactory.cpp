/*
 * Answers COM's requests for a class factory and creates a new driver per CreateInstance call,
 * handing it out through the interface the caller named.
 */
#include "DemoClassFactory.h"

#include <new>

#include "DemoDriver.h"
#include "DemoDriverModule.h"

HRESULT STDMETHODCALLTYPE DemoClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The counts are fixed numbers: no reference is tracked and Release deletes nothing, so callers
// cannot end the factory's life.
ULONG STDMETHODCALLTYPE DemoClassFactory::AddRef() { return 2; }

ULONG STDMETHODCALLTYPE DemoClassFactory::Release() { return 1; }

HRESULT STDMETHODCALLTYPE DemoClassFactory::CreateInstance(IUnknown* outer, REFIID iid,
                                                           void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    DemoDriver* driver = new (std::nothrow) DemoDriver();
    if (driver == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The driver's starting reference is held across this call and dropped after it, whether or
    // not the interface was granted; a failure code reaches the caller unchanged.
    HRESULT result = driver->QueryInterface(iid, object);
    driver->Release();  // the caller's reference, if any, is the only one left
    return result;
}

HRESULT STDMETHODCALLTYPE DemoClassFactory::LockServer(BOOL lock) {
    if (lock) {
        InterlockedIncrement(&demoDriverLocks);
    } else {
        InterlockedDecrement(&demoDriverLocks);
    }
    return S_OK;
}
