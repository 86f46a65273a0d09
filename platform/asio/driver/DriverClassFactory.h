#pragma once
// The class factory of an in-process ASIO driver, which CoCreateInstance asks for a new driver:
// a DriverCore over a new backend of the DLL. A driver DLL keeps one static instance for its one
// class id; the instance is never deleted, so its own reference count is not kept, and the
// drivers alive and the server locks count for DllCanUnloadNow. The DLL's two exports,
// DllGetClassObject and DllCanUnloadNow, are written here once for every driver DLL: they hand
// COM the factory that the DLL's DriverModuleFactory answers.

#include <unknwn.h>

class DriverBackend;

class DriverClassFactory : public IClassFactory {
public:
    // Makes the DLL's backend for a new driver, or answers null when memory runs out.
    typedef DriverBackend* (*CreateBackend)();

    // A static object of the DLL. Thread: the loader's. Real time: no.
    DriverClassFactory(const CLSID& classId, CreateBackend create);
    DriverClassFactory(const DriverClassFactory&) = delete;
    DriverClassFactory& operator=(const DriverClassFactory&) = delete;

    // The body of the DLL's DllGetClassObject export; this and every call below come from COM.
    // Thread: any. Real time: no.
    HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** object);
    // The body of DllCanUnloadNow.
    HRESULT CanUnloadNow() const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    CLSID classId;
    CreateBackend create;
    LONG locks;
    LONG liveDrivers;
};

// Defined by each driver DLL: its one class factory, a static object of the DLL. Thread: any
// (COM's). Real time: no.
DriverClassFactory& DriverModuleFactory();
