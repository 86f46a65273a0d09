#pragma once
// The class factory that CoCreateInstance asks for a DemoDriver. One static instance lives as
// long as the DLL; its reference count only guards DllCanUnloadNow through LockServer.

#include <unknwn.h>

class DemoClassFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
};
