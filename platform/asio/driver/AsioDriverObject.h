#pragma once
// The COM side of an ASIO driver of the project: it answers for IUnknown and for its class id
// (which hosts ask for as the interface id) and is deleted when the last reference goes.

#include "asio/IASIO.h"

class AsioDriverObject : public IASIO {
public:
    // COM's calls. Thread: any. Real time: no (the last Release deletes the driver).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

protected:
    explicit AsioDriverObject(const CLSID& classId);
    virtual ~AsioDriverObject();
    AsioDriverObject(const AsioDriverObject&) = delete;
    AsioDriverObject& operator=(const AsioDriverObject&) = delete;

private:
    CLSID classId;
    LONG references;
};
