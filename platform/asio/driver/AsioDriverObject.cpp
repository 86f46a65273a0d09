/*
 * Counts the references to a driver object and answers requests for its interface; the count
 * starts at 1, a reference that belongs to the creator.
 */
#include "asio/driver/AsioDriverObject.h"

AsioDriverObject::AsioDriverObject(const CLSID& classId) : classId(classId), references(1) {}

AsioDriverObject::~AsioDriverObject() {}

HRESULT STDMETHODCALLTYPE AsioDriverObject::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, classId)) {
        *object = static_cast<IASIO*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AsioDriverObject::AddRef() { return InterlockedIncrement(&references); }

ULONG STDMETHODCALLTYPE AsioDriverObject::Release() {
    // The new count is kept in a local because the member is gone after the delete.
    LONG left = InterlockedDecrement(&references);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}
