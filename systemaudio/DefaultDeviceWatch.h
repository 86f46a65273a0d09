#pragma once
// Hears from the system when its default recording or playback device changes (the user chose
// another one, a headset was plugged in), so that the driver can ask the host for a reset onto
// the new one. The driver owns it; its COM reference count is not kept.

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>

class DefaultDeviceWatch : public IMMNotificationClient {
public:
    DefaultDeviceWatch();
    // Stops listening first.
    virtual ~DefaultDeviceWatch();
    DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
    DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;

    // Starts listening; answers false when the system offers no notifications (nothing is heard
    // then). Thread: host. Real time: no.
    bool Start();
    void Stop();

    // Whether a default device of the driver's role changed since the last TakeChange.
    // Thread: any. Real time: yes (no lock, no allocation, no system call).
    bool Changed() const { return changed.load(); }
    bool TakeChange() { return changed.exchange(false); }

    // The system's calls. Thread: the system's notification thread. Real time: no.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId,
                                                     const PROPERTYKEY key) override;

private:
    IMMDeviceEnumerator* enumerator;
    std::atomic<bool> changed;
};
