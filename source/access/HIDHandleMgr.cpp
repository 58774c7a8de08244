/*
 * Finds or makes, under m_lock, one shared handle and one named mutex per serial number and gives
 * them out as shared pointers, so an entry removed from its map lives on while an exchange still
 * holds it. The raw-pointer getters call the acquire methods and drop that reference, which leaves
 * the map as the owner. Removal first moves entries into locals, so handles are closed only after
 * the lock is released.
 */
#include "HIDHandleMgr.h"

#include "DeviceHandle.h"
#include "Logger.h"
#include "PlatformFactory.h"

namespace zyk {

struct CHIDHandleMgr::SharedHandle {
    // Dereferences source.params(), so null must be ruled out before, as acquireHandleOf does.
    SharedHandle(const CDeviceHandle& source)
        : params(*source.params()), handle(&params, true, source.desiredAccess(), source.shareMode()) {}
    ~SharedHandle() { handle.close(); }
    SharedHandle(const SharedHandle&) = delete;
    SharedHandle& operator=(const SharedHandle&) = delete;

    // Declared before handle, which is built with its address: members are constructed in this
    // order and destroyed in reverse, so the descriptor outlives the handle.
    CDeviceParams params;
    CDeviceHandle handle;
};

CHIDHandleMgr::CHIDHandleMgr() {
    // The shared handles are closed through the platform factory when this is destroyed:
    // made first, the factory is destroyed after this.
    CPlatformFactory::Instance();
}

CHIDHandleMgr::~CHIDHandleMgr() {
    closeAll();
}

std::shared_ptr<CDeviceHandle> CHIDHandleMgr::acquireHandleOf(const CDeviceHandle& device) {
    const CDeviceParams* params = device.params();
    if (params == nullptr || params->serialNumber()[0] == '\0') {
        return nullptr;
    }
    CWinCriticalSectionLock guard(m_lock);
    auto it = m_handles.find(params->serialNumber());
    if (it == m_handles.end()) {
        // The clone of the caller's handle: open when the caller's is.
        auto shared = std::make_shared<SharedHandle>(device);
        if (device.isOpen()) {
            shared->handle.open(DEVICE_TYPE_ANY, -1);
        }
        // The entry is stored whether or not its handle is open; a later call that finds it closed
        // takes the branch below and opens it.
        it = m_handles.emplace(params->serialNumber(), std::move(shared)).first;
    } else if (!it->second->handle.isOpen()) {
        // The device may have come back under another path: take the caller's view of it.
        it->second->params = *params;
        it->second->handle.open(DEVICE_TYPE_ANY, -1);
    }
    // Shares ownership of the whole SharedHandle while pointing at its handle member, so the
    // descriptor copy stays alive with it.
    return std::shared_ptr<CDeviceHandle>(it->second, &it->second->handle);
}

CDeviceHandle* CHIDHandleMgr::getHandleOf(const CDeviceHandle& device) {
    return acquireHandleOf(device).get();
}

void CHIDHandleMgr::closeHandleOf(const char* szSerialNumber) {
    if (szSerialNumber == nullptr) {
        return;
    }
    // Declared outside the locked block so that its destructor, which may close the device, runs
    // after the guard is gone.
    std::shared_ptr<SharedHandle> gone;
    {
        CWinCriticalSectionLock guard(m_lock);
        auto it = m_handles.find(szSerialNumber);
        if (it == m_handles.end()) {
            return;
        }
        gone = std::move(it->second);
        m_handles.erase(it);
    }
    // Closed here, or by the exchange still holding it when that ends.
}

CNamedMutex* CHIDHandleMgr::getMutexOf(const char* szSerialNumber) {
    return acquireMutexOf(szSerialNumber).get();
}

std::shared_ptr<CNamedMutex> CHIDHandleMgr::acquireMutexOf(const char* szSerialNumber) {
    ZYK_ASSERT(szSerialNumber);
    if (!szSerialNumber) {
        return nullptr;
    }
    CWinCriticalSectionLock guard(m_lock);
    auto it = m_mutexes.find(szSerialNumber);
    if (it != m_mutexes.end()) {
        return it->second;
    }
    std::string name = std::string("ZYK_SDK_HID_MUTEX_") + szSerialNumber;
    auto mutex = std::make_shared<CNamedMutex>(name.c_str());
    // An invalid mutex is not stored, so the next call for this serial tries again.
    if (!mutex->isValid()) {
        ZYK_LOG_ERROR("CHIDHandleMgr::getMutexOf - mutex allocation failed");
        ZYK_ASSERT_TEXT(false, "false");
        return nullptr;
    }
    ZYK_LOG_ERROR("CHIDHandleMgr::getMutexOf - mutex allocation ok [%s]", name.c_str());
    m_mutexes.emplace(szSerialNumber, mutex);
    return mutex;
}

void CHIDHandleMgr::closeAll() {
    std::map<std::string, std::shared_ptr<SharedHandle>> handles;
    std::map<std::string, std::shared_ptr<CNamedMutex>> mutexes;
    {
        CWinCriticalSectionLock guard(m_lock);
        handles.swap(m_handles);
        mutexes.swap(m_mutexes);
    }
}

} // namespace zyk
