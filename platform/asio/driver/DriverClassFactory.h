#pragma once
// The class factory of an in-process ASIO driver, which CoCreateInstance asks for a new driver.
// A driver DLL keeps one static instance for its one class id; the instance is never deleted, so
// its own reference count is not kept, and only the server locks count for DllCanUnloadNow.

#include <unknwn.h>

class DriverClassFactory : public IClassFactory {
public:
    // Makes a new driver holding one reference, or answers null when memory runs out.
    typedef IUnknown* (*CreateDriver)();

    DriverClassFactory(const CLSID& classId, CreateDriver create);

    // The body of the DLL's DllGetClassObject export.
    HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** object);
    // The body of DllCanUnloadNow, given the driver objects still alive.
    HRESULT CanUnloadNow(LONG liveDrivers) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    CLSID classId;
    CreateDriver create;
    LONG locks;
};
