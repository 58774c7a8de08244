/*
 * Keeps one object per drive, keyed by serial number, in a map of connected drives and a pool of
 * removed ones. An arrival updates a connected drive, revives a pooled one or creates a new one; a
 * departure moves the object to the pool instead of deleting it, so its pointer outlives the
 * removal. The returned kind tells the caller which notification is due. One non-recursive mutex
 * guards both maps, and listeners are called only after it has been released.
 */
#include "DeviceManager.h"

#include "DeviceListener.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKUtils.h"
#include "ZYK.h"
#include "ZYKImpl.h"

#include <bitset>
#include <new>
#include <vector>

namespace zyk {

namespace {

int letterCount(unsigned int mask) {
    return static_cast<int>(std::bitset<32>(mask).count());
}

} // namespace

CDeviceManager::~CDeviceManager() {
    destroyAll();
}

CZYKImpl* CDeviceManager::findByParams(const DeviceMap& devices, const CDeviceParams& params) {
    for (const auto& entry : devices) {
        if (entry.second != nullptr && entry.second->isSameDevice(params))
            return entry.second;
    }
    return nullptr;
}

// The caller must hold m_lock, as this function takes no lock itself. A serial that is missing or
// unknown is not the end of the search: the drives are then compared one by one through
// isSameDevice.
CZYKImpl* CDeviceManager::findConnected(const CDeviceParams& params) const {
    const char* serial = params.serialNumber();
    if (serial[0] != '\0') {
        auto it = m_devices.find(serial);
        if (it != m_devices.end())
            return it->second;
    }
    return findByParams(m_devices, params);
}

int CDeviceManager::deviceConnected(const CDeviceParams& params) {
    const char* serial = params.serialNumber();
    ZYK_ASSERT_TEXT(serial && *serial != '\0', "params.serialNumber() && *(params.serialNumber()) != '\\0'");
    if (serial == nullptr || *serial == '\0')
        return NOTIFY_NOTHING;
    std::lock_guard<std::mutex> guard(m_lock);
    // Connected drives are searched before the pool, and the pool before a new object is made, so
    // a known serial does not get a second object.
    auto connected = m_devices.find(serial);
    if (connected != m_devices.end()) {
        CZYKImpl* pZYKImpl = connected->second;
        ZYK_ASSERT(pZYKImpl);
        if (pZYKImpl == nullptr)
            return NOTIFY_NOTHING;
        // Ejected through the toolkit and not yet removed: its arrivals are ignored.
        if (pZYKImpl->getStatus() == ZYK_NOT_CONNECTED)
            return NOTIFY_NOTHING;
        pZYKImpl->update(params);
        return NOTIFY_RECONNECTED;
    }
    auto pooled = m_pool.find(serial);
    if (pooled != m_pool.end()) {
        CZYKImpl* pZYKImpl = pooled->second;
        ZYK_ASSERT(pZYKImpl);
        m_pool.erase(pooled);
        if (pZYKImpl == nullptr)
            return NOTIFY_NOTHING;
        pZYKImpl->update(params);
        m_devices[serial] = pZYKImpl;
        return NOTIFY_CONNECTED;
    }
    CZYKImpl* pZYKImpl = new (std::nothrow) CZYKImpl(params);
    ZYK_ASSERT(pZYKImpl);
    if (pZYKImpl == nullptr)
        return NOTIFY_NOTHING;
    m_devices[serial] = pZYKImpl;
    return NOTIFY_CONNECTED;
}

int CDeviceManager::deviceDisconnected(const CDeviceParams& params) {
    // Asked before the lock: the first question of the access mode may open a device.
    const int platform = CPlatformFactory::Instance()->platform();
    const bool privileged = CSDKUtils::isPrivilegedAccess();
    std::lock_guard<std::mutex> guard(m_lock);
    CZYKImpl* device = findConnected(params);
    if (device == nullptr)
        return NOTIFY_NOTHING;
    // Without raw access on the NT family each letter leaves with its own event: the device
    // stays connected while a letter above its lowest one leaves.
    const unsigned int mine = device->driveMask();
    const unsigned int removed = params.m_nDriveMask;
    // With a drive mask of 0x30, removing 0x20 shifts to 0x40, which is above 0x30, so the drive
    // stays connected. Removing 0x10 shifts to 0x20, and the drive goes to the pool. A removal
    // that covers as many letters as the drive has always goes on to the pool.
    if (platform >= 6 && platform <= 12 && !privileged && letterCount(removed) < letterCount(mine) &&
        mine < ((removed << 1) & ((1u << 26) - 1))) {
        return NOTIFY_RECONNECTED;
    }
    // The key comes from the drive itself, because params may have matched through isSameDevice
    // without carrying a serial. It is copied before markRemoved changes the drive and then serves
    // both maps.
    std::string serial = device->serialNumber();
    device->markRemoved();
    m_devices.erase(serial);
    m_pool[serial] = device;
    return NOTIFY_DISCONNECTED;
}

bool CDeviceManager::find(CZYK& handle, const CDeviceParams& params) {
    std::lock_guard<std::mutex> guard(m_lock);
    CZYKImpl* pResult = nullptr;
    bool found = false;
    const char* serial = params.serialNumber();
    // A given serial decides alone: it is looked up among connected drives, then in the pool, and
    // a miss does not fall back on isSameDevice as findConnected does. Only an empty serial leads
    // to that comparison.
    if (serial[0] != '\0') {
        auto it = m_devices.find(serial);
        if (it != m_devices.end()) {
            pResult = it->second;
            found = true;
        } else if ((it = m_pool.find(serial)) != m_pool.end()) {
            pResult = it->second;
            found = true;
        }
    } else {
        pResult = findByParams(m_devices, params);
        if (pResult == nullptr)
            pResult = findByParams(m_pool, params);
        found = pResult != nullptr;
    }
    if (!found)
        return false;
    ZYK_ASSERT(pResult);
    handle.attach(pResult);
    return true;
}

// Looks at connected drives only, so a pooled drive yields null. The text comes from the drive
// object and not from params, and the caller uses it after the lock is released.
const char* CDeviceManager::findSerial(const CDeviceParams& params) {
    std::lock_guard<std::mutex> guard(m_lock);
    const char* serial = params.serialNumber();
    if (serial[0] != '\0') {
        auto it = m_devices.find(serial);
        if (it != m_devices.end()) {
            CZYKImpl* pZYKImpl = it->second;
            ZYK_ASSERT(pZYKImpl);
            return pZYKImpl ? pZYKImpl->serialNumber() : nullptr;
        }
    }
    CZYKImpl* pZYKImpl = findByParams(m_devices, params);
    return pZYKImpl ? pZYKImpl->serialNumber() : nullptr;
}

void CDeviceManager::replayConnected(CDeviceListener& listener) {
    // A copy: the listener runs without the lock and may cause events of its own.
    std::vector<CZYKImpl*> devices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& entry : m_devices)
            if (entry.second != nullptr)
                devices.push_back(entry.second);
    }
    // The copied pointers stay usable without the lock because a drive that leaves meanwhile only
    // moves to the pool. destroyAll must not run during this loop.
    for (CZYKImpl* device : devices) {
        CZYK handle;
        handle.attach(device);
        listener.deviceConnected(handle);
    }
}

// A drive moves between the maps and is not held in both, so each object is deleted once. Clearing
// the maps makes a second call harmless.
void CDeviceManager::destroyAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto iterPool = m_pool.begin(); iterPool != m_pool.end(); ++iterPool) {
        ZYK_ASSERT_TEXT((*iterPool).second, "(*iterPool).second");
        delete (*iterPool).second;
    }
    m_pool.clear();
    for (auto iterDevices = m_devices.begin(); iterDevices != m_devices.end(); ++iterDevices) {
        ZYK_ASSERT_TEXT((*iterDevices).second, "(*iterDevices).second");
        delete (*iterDevices).second;
    }
    m_devices.clear();
}

size_t CDeviceManager::connectedCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devices.size();
}

// A drive leaves the pool only by arriving again or through destroyAll, so this count does not
// shrink with time alone.
size_t CDeviceManager::pooledCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pool.size();
}

} // namespace zyk
