/*
 * Registers itself with the system's device enumerator and reduces its notifications to one atomic
 * flag. OnDefaultDeviceChanged sets the flag on the system's thread, and TakeChange reads and
 * clears it elsewhere, so several changes between two reads count as one.
 */
#include "DefaultDeviceWatch.h"

DefaultDeviceWatch::DefaultDeviceWatch() : enumerator(nullptr), changed(false) {}

DefaultDeviceWatch::~DefaultDeviceWatch() { Stop(); }

bool DefaultDeviceWatch::Start() {
    if (enumerator != nullptr) {
        return true;
    }
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator)))) {
        enumerator = nullptr;
        return false;
    }
    if (FAILED(enumerator->RegisterEndpointNotificationCallback(this))) {
        // Dropped again, so that a non-null enumerator means the callback is registered; Start and
        // Stop both rely on that.
        enumerator->Release();
        enumerator = nullptr;
        return false;
    }
    return true;
}

void DefaultDeviceWatch::Stop() {
    if (enumerator != nullptr) {
        // Unregistered while the enumerator is still held, and before the object can go away.
        enumerator->UnregisterEndpointNotificationCallback(this);
        enumerator->Release();
        enumerator = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
        *object = static_cast<IMMNotificationClient*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Fixed counts: the owner decides the lifetime, so Release never deletes and QueryInterface hands
// out the pointer without counting.
ULONG STDMETHODCALLTYPE DefaultDeviceWatch::AddRef() { return 2; }

ULONG STDMETHODCALLTYPE DefaultDeviceWatch::Release() { return 1; }

// The driver's streams are on the console role's defaults; the system tells each role apart.
HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                                     LPCWSTR) {
    if (role == eConsole && (flow == eRender || flow == eCapture)) {
        // Just a store, so the notification thread is not held up.
        changed = true;
    }
    return S_OK;
}

// This and the callbacks below accept the notification and leave the flag alone; a device that
// comes or goes matters only if it changes a default.
HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::OnDeviceRemoved(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) {
    return S_OK;
}
