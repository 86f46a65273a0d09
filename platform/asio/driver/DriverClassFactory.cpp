/*
 * Answers COM's two questions to the DLL: which factory makes its class, and whether the DLL may
 * be unloaded. A request passes the class id check in GetClassObject and gets the factory through
 * QueryInterface; CreateInstance then puts a DriverCore over a new backend. Each driver is handed
 * the address of liveDrivers and counts itself there, and CanUnloadNow reads that count together
 * with the locks.
 */
#include "asio/driver/DriverClassFactory.h"

#include <new>

#include "asio/driver/DriverCore.h"

DriverClassFactory::DriverClassFactory(const CLSID& classId, CreateBackend create)
    : classId(classId), create(create), locks(0), liveDrivers(0) {}

HRESULT DriverClassFactory::GetClassObject(REFCLSID requested, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualCLSID(requested, classId)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return QueryInterface(iid, object);
}

HRESULT DriverClassFactory::CanUnloadNow() const {
    return liveDrivers == 0 && locks == 0 ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE DriverClassFactory::QueryInterface(REFIID iid, void** object) {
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

ULONG STDMETHODCALLTYPE DriverClassFactory::AddRef() { return 2; }

ULONG STDMETHODCALLTYPE DriverClassFactory::Release() { return 1; }

HRESULT STDMETHODCALLTYPE DriverClassFactory::CreateInstance(IUnknown* outer, REFIID iid,
                                                             void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    DriverBackend* backend = create();
    if (backend == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The backend belongs to this function until the driver exists, hence the delete below when
    // memory runs out; from then on the driver's destructor deletes it.
    DriverCore* driver = new (std::nothrow) DriverCore(classId, backend, &liveDrivers);
    if (driver == nullptr) {
        delete backend;
        return E_OUTOFMEMORY;
    }
    // When iid is refused, the Release below drops the last reference, and the driver goes
    // together with its backend.
    HRESULT result = driver->QueryInterface(iid, object);
    driver->Release();  // the caller's reference, if any, is the only one left
    return result;
}

HRESULT STDMETHODCALLTYPE DriverClassFactory::LockServer(BOOL lock) {
    if (lock) {
        // Interlocked, because COM may call from several threads at once.
        InterlockedIncrement(&locks);
    } else {
        InterlockedDecrement(&locks);
    }
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    return DriverModuleFactory().GetClassObject(classId, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return DriverModuleFactory().CanUnloadNow(); }
