// Per serial number: the shared device handle the HID reader thread reads a device's answers
// from, and the named mutex that serialises one device's HID exchanges across the processes
// of the family's software ("ZYK_SDK_HID_MUTEX_" + serial). The maps are guarded by one lock:
// HID commands run on several threads while device removal runs on the poll thread.
#pragma once

#include "DeviceParams.h"
#include "NamedMutex.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

#include <map>
#include <memory>
#include <string>

namespace zyk {

class CDeviceHandle;

class CHIDHandleMgr {
public:
    static CHIDHandleMgr* Instance() { return CSingleton<CHIDHandleMgr, 1>::Instance(); }

    CHIDHandleMgr();
    ~CHIDHandleMgr();
    CHIDHandleMgr(const CHIDHandleMgr&) = delete;
    CHIDHandleMgr& operator=(const CHIDHandleMgr&) = delete;

    // The shared handle of the device's serial number: the first time a clone of `device`,
    // later the stored handle, opened (mode 0, index -1) when it is closed. Null for a handle
    // without a descriptor or serial number. The pointer stays valid until closeHandleOf or
    // closeAll for that serial; an exchange holds it with acquireHandleOf instead.
    CDeviceHandle* getHandleOf(const CDeviceHandle& device);
    // getHandleOf, keeping the handle alive for the holder even when the device is closed
    // (closeHandleOf) meanwhile: the handle is closed when the last holder lets go.
    std::shared_ptr<CDeviceHandle> acquireHandleOf(const CDeviceHandle& device);
    // Closes and forgets the shared handle of that serial (the device left).
    void closeHandleOf(const char* szSerialNumber);

    // The device's HID mutex, made on first use; null (logged) for a null serial or when the
    // mutex cannot be made. Valid until closeAll; an exchange holds it with acquireMutexOf.
    CNamedMutex* getMutexOf(const char* szSerialNumber);
    // getMutexOf, keeping the mutex alive for the holder through a closeAll meanwhile.
    std::shared_ptr<CNamedMutex> acquireMutexOf(const char* szSerialNumber);
    // Closes every shared handle and forgets every mutex; one that a running exchange
    // holds is destroyed when that exchange ends.
    void closeAll();

private:
    // A shared handle works on its own copy of the descriptor, so it stays usable after the
    // caller's descriptor is gone; it is closed when the last holder lets it go.
    struct SharedHandle;

    CWinCriticalSection m_lock;
    std::map<std::string, std::shared_ptr<SharedHandle>> m_handles;
    std::map<std::string, std::shared_ptr<CNamedMutex>> m_mutexes;
};

} // namespace zyk
